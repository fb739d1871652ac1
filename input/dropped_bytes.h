// The bytes the template cleaning drops, 64 at a time (AVX-512BW): shared by
// the cleaning, its count and the one-read scan of a piece, which must all
// drop the same bytes.
#pragma once

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>

#define TAVO_HAVE_DROPPED_BYTES64 1

// Of the bytes of v in `valid`: the line ends, and in a bare file (no
// header) the digits and blanks too.
__attribute__((target("avx512f,avx512bw"))) inline __mmask64 droppedBytes64(__m512i v, __mmask64 valid,
                                                                             bool bare) {
  __mmask64 drop = _mm512_mask_cmpeq_epi8_mask(valid, v, _mm512_set1_epi8('\r')) |
                   _mm512_mask_cmpeq_epi8_mask(valid, v, _mm512_set1_epi8('\n'));
  if (bare)
    drop |= _mm512_mask_cmpeq_epi8_mask(valid, v, _mm512_set1_epi8(' ')) |
            _mm512_mask_cmple_epu8_mask(valid, _mm512_sub_epi8(v, _mm512_set1_epi8('0')), _mm512_set1_epi8(9));
  return drop;
}
#endif
