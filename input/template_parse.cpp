#include "input/template_parse.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TAVO_AVX2_CLEANING 1
#include <immintrin.h>
#endif

#include "input/dropped_bytes.h"
#include "input/large_buffer.h"
#include "input/record_split.h"

namespace {

inline char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

inline bool dropByte(char c, bool bare) {
  return c == '\r' || c == '\n' || (bare && ((c >= '0' && c <= '9') || c == ' '));
}

#ifdef TAVO_AVX2_CLEANING
bool haveAvx2() {
  static const bool have = __builtin_cpu_supports("avx2") != 0;
  return have;
}

bool haveVbmi2() {
  static const bool have =
      __builtin_cpu_supports("avx512bw") != 0 && __builtin_cpu_supports("avx512vbmi2") != 0;
  return have;
}

// cleanBytes' blocks, 64 bytes at a time, with no branch at the line ends:
// the kept bytes of a block are packed together by one instruction
// (vpcompressb), so a block costs the same whatever its line ends; three
// times the bytes per second of the 32-byte blocks on bytes in the cache,
// a sixth of a one-thread run over a genome of 60-base lines before. The
// whole block is read, so a packed block is stored whole where the bytes it
// covers are read or within outEnd, and only its kept bytes otherwise.
// Advances in and out past what it cleaned and leaves fewer than 64 bytes of
// input.
__attribute__((target("avx512f,avx512bw,avx512vbmi2"))) void cleanBlocksVbmi2(const char*& inRef,
                                                                              const char* end,
                                                                              char*& outRef, bool bare,
                                                                              const char* outEnd) {
  const char* in = inRef;
  char* out = outRef;
  const __m512i a = _mm512_set1_epi8('a'), letters = _mm512_set1_epi8(25), caseBit = _mm512_set1_epi8(0x20);
  while (end - in >= 64) {
    const __m512i v = _mm512_loadu_si512(in);
    const __mmask64 drop = droppedBytes64(v, ~__mmask64{0}, bare);
    const __mmask64 lower = _mm512_cmple_epu8_mask(_mm512_sub_epi8(v, a), letters);
    const __m512i up = _mm512_mask_sub_epi8(v, lower, v, caseBit);
    const __mmask64 keep = ~drop;
    // out <= in: a whole store ends before the next block's bytes.
    if (!outEnd || outEnd - out >= 64) {
      _mm512_storeu_si512(out, _mm512_maskz_compress_epi8(keep, up));
    } else {
      _mm512_mask_compressstoreu_epi8(out, keep, up);
    }
    out += __builtin_popcountll(keep);
    in += 64;
  }
  inRef = in;
  outRef = out;
}

// countTemplateBytes' dropped bytes of in[0, n - n % 64), 64 at a time.
__attribute__((target("avx512f,avx512bw"))) std::size_t countDroppedAvx512(const char* in, std::size_t n,
                                                                            bool bare) {
  std::size_t dropped = 0;
  for (std::size_t i = 0; i + 64 <= n; i += 64)
    dropped += static_cast<std::size_t>(
        __builtin_popcountll(droppedBytes64(_mm512_loadu_si512(in + i), ~__mmask64{0}, bare)));
  return dropped;
}

// cleanBytes' blocks, 32 bytes at a time: a line of 60 bases takes two
// blocks instead of four. Advances in and out past what it cleaned and
// leaves fewer than 32 bytes of input.
__attribute__((target("avx2"))) void cleanBlocksAvx2(const char*& inRef, const char* end, char*& outRef,
                                                     bool bare, const char* outEnd) {
  const char* in = inRef;
  char* out = outRef;
  const __m256i cr = _mm256_set1_epi8('\r'), lf = _mm256_set1_epi8('\n'), blank = _mm256_set1_epi8(' ');
  const __m256i lowerBias = _mm256_set1_epi8(static_cast<char>(0x80 - 'a'));
  const __m256i lowerLimit = _mm256_set1_epi8(static_cast<char>(0x80 + 26));
  const __m256i digitBias = _mm256_set1_epi8(static_cast<char>(0x80 - '0'));
  const __m256i digitLimit = _mm256_set1_epi8(static_cast<char>(0x80 + 10));
  const __m256i caseBit = _mm256_set1_epi8(0x20);
  while (end - in >= 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
    __m256i drop = _mm256_or_si256(_mm256_cmpeq_epi8(v, cr), _mm256_cmpeq_epi8(v, lf));
    if (bare) {
      drop = _mm256_or_si256(drop, _mm256_cmpeq_epi8(v, blank));
      drop = _mm256_or_si256(drop, _mm256_cmpgt_epi8(digitLimit, _mm256_add_epi8(v, digitBias)));
    }
    const __m256i lower = _mm256_cmpgt_epi8(lowerLimit, _mm256_add_epi8(v, lowerBias));
    const __m256i up = _mm256_sub_epi8(v, _mm256_and_si256(lower, caseBit));
    const auto mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(drop));
    if (mask == 0) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), up);  // out <= in: only read bytes
      out += 32;
      in += 32;
      continue;
    }
    const auto keep = static_cast<unsigned>(__builtin_ctz(mask));
    if (outEnd ? outEnd - out >= 32 : in - out >= 32) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), up);  // ends before in, or within outEnd
    } else {
      for (unsigned k = 0; k < keep; ++k) out[k] = upper(in[k]);
    }
    out += keep;
    in += keep + 1;
  }
  inRef = in;
  outRef = out;
}

// countTemplateBytes' dropped bytes of in[0, n - n % 32), 32 at a time.
__attribute__((target("avx2"))) std::size_t countDroppedAvx2(const char* in, std::size_t n, bool bare) {
  const __m256i cr = _mm256_set1_epi8('\r'), lf = _mm256_set1_epi8('\n'), blank = _mm256_set1_epi8(' ');
  const __m256i digitBias = _mm256_set1_epi8(static_cast<char>(0x80 - '0'));
  const __m256i digitLimit = _mm256_set1_epi8(static_cast<char>(0x80 + 10));
  const __m256i zero = _mm256_setzero_si256();
  std::size_t dropped = 0, i = 0;
  while (i + 32 <= n) {
    __m256i counts = zero;
    for (int k = 0; k < 255 && i + 32 <= n; ++k, i += 32) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
      __m256i drop = _mm256_or_si256(_mm256_cmpeq_epi8(v, cr), _mm256_cmpeq_epi8(v, lf));
      if (bare) {
        drop = _mm256_or_si256(drop, _mm256_cmpeq_epi8(v, blank));
        drop = _mm256_or_si256(drop, _mm256_cmpgt_epi8(digitLimit, _mm256_add_epi8(v, digitBias)));
      }
      counts = _mm256_sub_epi8(counts, drop);
    }
    const __m256i sums = _mm256_sad_epu8(counts, zero);
    dropped += static_cast<std::size_t>(_mm256_extract_epi64(sums, 0)) +
               static_cast<std::size_t>(_mm256_extract_epi64(sums, 1)) +
               static_cast<std::size_t>(_mm256_extract_epi64(sums, 2)) +
               static_cast<std::size_t>(_mm256_extract_epi64(sums, 3));
  }
  return dropped;
}
#endif

// Copies in[0, n) to out, upper-cased, without the line ends (and, for a
// file without a header, without digits and blanks). out may be in itself
// or lie before it: it never overtakes the input. Or, with outEnd (the end
// of the kept bytes' place), out is a buffer of its own, of which nothing
// past outEnd is written. Returns the bytes written.
std::size_t cleanBytes(const char* in, std::size_t n, char* out, bool bare,
                       const char* outEnd = nullptr, CleaningBlocks blocks = CleaningBlocks::Widest) {
  const char* const end = in + n;
  char* const out0 = out;
#ifdef TAVO_AVX2_CLEANING
  if (blocks == CleaningBlocks::Widest && haveVbmi2()) cleanBlocksVbmi2(in, end, out, bare, outEnd);
  if (blocks != CleaningBlocks::Sse2 && haveAvx2()) cleanBlocksAvx2(in, end, out, bare, outEnd);
#endif
#ifdef __SSE2__
  // Sixteen bytes at a time: a block without a dropped byte is stored whole;
  // otherwise its bytes up to the first dropped one are kept and the scan
  // resumes after it (lines are long, so most blocks are whole).
  const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n'), blank = _mm_set1_epi8(' ');
  const __m128i lowerBias = _mm_set1_epi8(static_cast<char>(0x80 - 'a'));
  const __m128i lowerLimit = _mm_set1_epi8(static_cast<char>(0x80 + 26));
  const __m128i digitBias = _mm_set1_epi8(static_cast<char>(0x80 - '0'));
  const __m128i digitLimit = _mm_set1_epi8(static_cast<char>(0x80 + 10));
  const __m128i caseBit = _mm_set1_epi8(0x20);
  while (end - in >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    __m128i drop = _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf));
    if (bare) {
      drop = _mm_or_si128(drop, _mm_cmpeq_epi8(v, blank));
      drop = _mm_or_si128(drop, _mm_cmplt_epi8(_mm_add_epi8(v, digitBias), digitLimit));
    }
    const __m128i lower = _mm_cmplt_epi8(_mm_add_epi8(v, lowerBias), lowerLimit);
    const __m128i up = _mm_sub_epi8(v, _mm_and_si128(lower, caseBit));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(drop));
    if (mask == 0) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), up);  // out <= in: only read bytes
      out += 16;
      in += 16;
      continue;
    }
    const unsigned keep = static_cast<unsigned>(__builtin_ctz(mask));
    if (outEnd ? outEnd - out >= 16 : in - out >= 16) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), up);  // ends before in, or within outEnd
    } else {
      for (unsigned k = 0; k < keep; ++k) out[k] = upper(in[k]);
    }
    out += keep;
    in += keep + 1;
  }
#endif
  for (; in != end; ++in) {
    const char c = *in;
    if (!dropByte(c, bare)) *out++ = upper(c);
  }
  return static_cast<std::size_t>(out - out0);
}

}  // namespace

std::size_t cleanTemplateBytes(const char* in, std::size_t n, char* out, bool bare,
                               CleaningBlocks blocks) {
  return cleanBytes(in, n, out, bare, nullptr, blocks);
}

std::size_t cleanTemplateBytesInto(const char* in, std::size_t n, char* out, std::size_t kept,
                                   bool bare, CleaningBlocks blocks) {
  return cleanBytes(in, n, out, bare, out + kept, blocks);
}

std::size_t countTemplateBytes(const char* in, std::size_t n, bool bare, CleaningBlocks blocks) {
  std::size_t dropped = 0, i = 0;
#ifdef TAVO_AVX2_CLEANING
  if (blocks == CleaningBlocks::Widest && haveVbmi2()) {
    dropped = countDroppedAvx512(in, n, bare);
    i = n - n % 64;
  } else if (blocks != CleaningBlocks::Sse2 && haveAvx2()) {
    dropped = countDroppedAvx2(in, n, bare);
    i = n - n % 32;
  }
#endif
#ifdef __SSE2__
  // Each dropped byte's mask (-1) is subtracted from a byte counter; the
  // counters are added up before any can overflow.
  const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n'), blank = _mm_set1_epi8(' ');
  const __m128i digitBias = _mm_set1_epi8(static_cast<char>(0x80 - '0'));
  const __m128i digitLimit = _mm_set1_epi8(static_cast<char>(0x80 + 10));
  const __m128i zero = _mm_setzero_si128();
  while (i + 16 <= n) {
    __m128i counts = zero;
    for (int k = 0; k < 255 && i + 16 <= n; ++k, i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
      __m128i drop = _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf));
      if (bare) {
        drop = _mm_or_si128(drop, _mm_cmpeq_epi8(v, blank));
        drop = _mm_or_si128(drop, _mm_cmplt_epi8(_mm_add_epi8(v, digitBias), digitLimit));
      }
      counts = _mm_sub_epi8(counts, drop);
    }
    const __m128i sums = _mm_sad_epu8(counts, zero);
    dropped += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
               static_cast<std::size_t>(_mm_extract_epi16(sums, 4));
  }
#endif
  for (; i < n; ++i) dropped += dropByte(in[i], bare);
  return n - dropped;
}

void parseTemplate(std::string bytes, TemplateRecord& record) {
  const std::size_t len = splitWholeText(bytes.data(), bytes.size(), bytes.data(), record.name,
                                         nullptr, kCleanChunkBytes);
  bytes.resize(len);
  record.length = static_cast<std::int32_t>(len);
  record.sequence = std::move(bytes);
}

void parseTemplate(std::string_view bytes, TemplateRecord& record) {
  std::string out = largeBuffer(bytes.size());
  // The text is only read (the cast lets the pieces view it).
  const std::size_t len = splitWholeText(const_cast<char*>(bytes.data()), bytes.size(), out.data(),
                                         record.name, nullptr, kCleanChunkBytes);
  out.resize(len);
  record.length = static_cast<std::int32_t>(len);
  record.sequence = std::move(out);
}

void parseTemplateInChunks(char* data, std::size_t n, TemplateRecord& record, TaskPool& pool,
                           std::size_t chunkBytes, std::string* ready) {
  std::string out = ready && ready->size() >= n ? std::move(*ready) : largeBuffer(n);
  const std::size_t len = splitWholeText(data, n, out.data(), record.name, &pool, chunkBytes);
  out.resize(len);
  record.length = static_cast<std::int32_t>(len);
  record.sequence = std::move(out);
}

void parseTemplate(std::string bytes, TemplateRecord& record, TaskPool& pool,
                   std::size_t chunkBytes) {
  parseTemplateInChunks(bytes.data(), bytes.size(), record, pool, chunkBytes);
}
