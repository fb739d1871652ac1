/*
 * Finds candidate primer windows, 32 to a group, by turning template bytes into small codes and
 * adding up table weights looked up with them. An encoder writes one code per byte; a scan then
 * fills two 32-bit masks per group, the windows whose anchor base matches and those among them
 * whose sum reaches the plan's laneMin. The table kKernels ties portable, SSSE3, AVX2 and VBMI
 * routines into rows, and the public functions at the end reach them through kernelOps. Encoder
 * and scan must match: single codes go with scanGroups, pair codes with scanPairGroups.
 */
#include "engine/scan_kernels.h"

#include <cstdlib>
#include <cstring>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
// Guards the intrinsics code and its rows in kKernels together. The target attributes let each
// function use its instruction set without a compiler switch for the whole build, so a row may be
// called only where its supported() test holds.
#define TAVO_X86_KERNELS 1
#include <immintrin.h>

#include "engine/scan_kernels_vbmi.h"
#endif

namespace sitescan {

namespace {

// Bytes other than A, C, G and T, lower case included, get no base bits, yet still get the flag if
// they equal the anchor. The vector encoders finish their tails here, so their codes must agree
// with these bit for bit.
void encodePortable(const char* bytes, std::size_t n, char anchor, std::uint8_t* codes) {
  for (std::size_t i = 0; i < n; ++i) {
    const char b = bytes[i];
    codes[i] = static_cast<std::uint8_t>((b == 'A') * kBaseA | (b == 'C') * kBaseC | (b == 'G') * kBaseG |
                                         (b == 'T') * kBaseT | (b == anchor) * kAnchorFlag);
  }
}

// Lane sums of the anchored windows of every group, window by window:
// `count` tables of 32 entries, table k looked up with the code at window
// offset Stride * k (Stride 1: one primer position per table; 2: one pair of
// positions). A sum stops once it reaches laneMin().
template <std::size_t Stride>
void scanTablesPortable(const ScanPlan& plan, const std::uint8_t* tables, std::size_t count,
                        const std::uint8_t* codes, std::size_t groups, std::uint32_t* anchored,
                        std::uint32_t* candidates) {
  const std::size_t off = plan.anchorOffset();
  const unsigned minWeight = plan.laneMin();
  for (std::size_t g = 0; g < groups; ++g) {
    // A window reads codes beyond its own start, so the last group reads past its 32 codes. With
    // Stride 1 and 20 tables, window 31 reaches code 31 + 19 = 50, and the buffer must hold it.
    const std::uint8_t* c = codes + 32 * g;
    std::uint32_t a = 0, m = 0;
    for (unsigned l = 0; l < 32; ++l) {
      // A window without the anchor keeps both bits clear, so candidates is a subset of anchored,
      // as it is in the vector scans.
      if (!(c[l + off] & kAnchorFlag)) continue;
      a |= 1u << l;
      unsigned sum = 0;
      // Weights are unsigned, so a sum that has reached the minimum cannot fall below it again.
      // The vector scans saturate instead: with laneMin 200 and weights adding to 300, this loop
      // stops at 200 or more, a byte lane holds 255, and both accept the window.
      for (std::size_t k = 0; k < count && sum < minWeight; ++k)
        sum += tables[32 * k + (c[l + Stride * k] & 15)];
      if (sum >= minWeight) m |= 1u << l;
    }
    anchored[g] = a;
    candidates[g] = m;
  }
}

// Two-bit code of a base, or -1.
inline int twoBit(char b) {
  // The numbering has to match the twoBits table in encodePairsAvx2, or the tail of a stretch
  // would be coded differently from its body.
  switch (b) {
    case 'A': return 0;
    case 'C': return 1;
    case 'G': return 2;
    case 'T': return 3;
    default: return -1;
  }
}

// Codes each base together with the one after it, so n codes need n + 1 readable bytes, and
// bytes[0] is read even when n is 0. At the first byte that is not A, C, G or T it returns false
// and leaves the rest of codes unwritten.
bool encodePairsPortable(const char* bytes, std::size_t n, char anchor, std::uint8_t* codes) {
  int next = twoBit(bytes[0]);
  for (std::size_t i = 0; i < n; ++i) {
    const int x = next;
    next = twoBit(bytes[i + 1]);
    if (x < 0 || next < 0) return false;
    // C followed by G gives 1 + 4 * 2 = 9. Pair values span 0 to 15, which leaves the flag bit
    // free; the flag describes the first base of the pair only.
    codes[i] = static_cast<std::uint8_t>(x + 4 * next + (bytes[i] == anchor) * kAnchorFlag);
  }
  return true;
}

// Gives the plan's member function the plain signature that a KernelOps row holds, so it can stand
// where the VBMI row has its own routine.
bool scoreWindowPlan(const ScanPlan& plan, const char* window, double& score) {
  return plan.scoreWindow(window, score);
}

// Triple-code symbol of a byte (see KernelOps::encodeTriples).
inline int tripleSymbol(char b) {
  const int x = twoBit(b);
  return x < 0 ? 4 : x;
}

}  // namespace

// Also the tail of the VBMI encoding (scan_kernels_vbmi.cpp).
void encodeTriplesPortable(const char* bytes, std::size_t n, std::uint8_t* codes) {
  // Needed because the next statement reads bytes[0] without a test.
  if (n == 0) return;
  int x = tripleSymbol(bytes[0]);
  // Unlike the pair encoder, this one reads nothing past n: a missing second or third base counts
  // as symbol 4, the same as an unknown letter.
  int y = n > 1 ? tripleSymbol(bytes[1]) : 4;
  for (std::size_t i = 0; i < n; ++i) {
    const int z = i + 2 < n ? tripleSymbol(bytes[i + 2]) : 4;
    // Three symbols as base-5 digits, the first base lowest: ACG gives 0 + 5 * 1 + 25 * 2 = 55.
    // The largest value is 4 + 20 + 100 = 124, so a code fits in seven bits.
    codes[i] = static_cast<std::uint8_t>(x + 5 * y + 25 * z);
    x = y;
    y = z;
  }
}

namespace {

#ifdef TAVO_X86_KERNELS

// Produces the codes of encodePortable 16 bytes at a time. The low nibble selects one letter and a
// comparison with the whole byte confirms it: 'C' is 0x43 and selects 'C', while 'S', 0x53,
// selects 'C' as well but differs from it and so gets no base bits.
__attribute__((target("ssse3"))) void encodeSsse3(const char* bytes, std::size_t n, char anchor,
                                                   std::uint8_t* codes) {
  // By low nibble: the one base letter with that nibble (A 1, C 3, T 4, G 7)
  // and its code; other nibbles hold a byte whose low nibble differs.
  const __m128i letters = _mm_setr_epi8(1, 'A', 3, 'C', 'T', 4, 7, 'G', 9, 8, 11, 10, 13, 12, 15, 14);
  const __m128i baseCodes = _mm_setr_epi8(0, kBaseA, 0, kBaseC, kBaseT, 0, 0, kBaseG, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m128i nibble = _mm_set1_epi8(0x0F);
  const __m128i anchorV = _mm_set1_epi8(anchor);
  const __m128i flag = _mm_set1_epi8(static_cast<char>(kAnchorFlag));
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
    const __m128i idx = _mm_and_si128(v, nibble);
    const __m128i isBase = _mm_cmpeq_epi8(_mm_shuffle_epi8(letters, idx), v);
    __m128i code = _mm_and_si128(_mm_shuffle_epi8(baseCodes, idx), isBase);
    code = _mm_or_si128(code, _mm_and_si128(_mm_cmpeq_epi8(v, anchorV), flag));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(codes + i), code);
  }
  // The remaining bytes, fewer than 16, are coded one by one, because a full vector step would
  // read and write beyond n.
  encodePortable(bytes + i, n - i, anchor, codes + i);
}

// One primer position per table (the single-position scan only).
__attribute__((target("ssse3"))) void scanSsse3(const ScanPlan& plan, const std::uint8_t* lanes,
                                                 std::size_t p, const std::uint8_t* codes,
                                                 std::size_t groups, std::uint32_t* anchored,
                                                 std::uint32_t* candidates) {
  const std::size_t off = plan.anchorOffset();
  const __m128i minV = _mm_set1_epi8(static_cast<char>(plan.laneMin()));
  const __m128i flag = _mm_set1_epi8(static_cast<char>(kAnchorFlag));
  for (std::size_t g = 0; g < groups; ++g) {
    const std::uint8_t* c = codes + 32 * g;
    __m128i s0 = _mm_setzero_si128(), s1 = _mm_setzero_si128();
    for (std::size_t j = 0; j < p; ++j) {
      const __m128i lut = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes + 32 * j));
      // Lane l reads code c[l + j], which is primer position j of window l, so one load serves 16
      // neighbouring windows. s0 holds windows 0 to 15 and s1 windows 16 to 31.
      s0 = _mm_adds_epu8(s0, _mm_shuffle_epi8(lut, _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + j))));
      // The addition must saturate: 250 + 10 stays at 255, whereas a wrapping sum would become 4
      // and lose a window that qualifies.
      s1 = _mm_adds_epu8(s1, _mm_shuffle_epi8(lut, _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + 16 + j))));
    }
    const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + off));
    const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + 16 + off));
    // Comparing with the flag widens the single anchor bit to a whole byte of ones, since movemask
    // collects only the top bit of each byte. The second half is shifted by 16 to become windows
    // 16 to 31.
    const std::uint32_t a =
        static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(a0, flag), flag))) |
        static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(a1, flag), flag))) << 16;
    // An unsigned "sum >= minimum" written as max(sum, minimum) == sum. With a minimum of 180, a
    // sum of 200 stays 200 and sets its bit, while 170 becomes 180 and does not.
    const std::uint32_t m =
        static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(s0, minV), s0))) |
        static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(s1, minV), s1))) << 16;
    anchored[g] = a;
    candidates[g] = a & m;
  }
}

// The 32-byte form of encodeSsse3. The AVX2 byte shuffle looks up within each 128-bit half
// separately, which is why both tables are written out twice.
__attribute__((target("avx2"))) void encodeAvx2(const char* bytes, std::size_t n, char anchor,
                                                 std::uint8_t* codes) {
  const __m256i letters = _mm256_setr_epi8(1, 'A', 3, 'C', 'T', 4, 7, 'G', 9, 8, 11, 10, 13, 12, 15, 14,  //
                                           1, 'A', 3, 'C', 'T', 4, 7, 'G', 9, 8, 11, 10, 13, 12, 15, 14);
  const __m256i baseCodes =
      _mm256_setr_epi8(0, kBaseA, 0, kBaseC, kBaseT, 0, 0, kBaseG, 0, 0, 0, 0, 0, 0, 0, 0,  //
                       0, kBaseA, 0, kBaseC, kBaseT, 0, 0, kBaseG, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i anchorV = _mm256_set1_epi8(anchor);
  const __m256i flag = _mm256_set1_epi8(static_cast<char>(kAnchorFlag));
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + i));
    const __m256i idx = _mm256_and_si256(v, nibble);
    const __m256i isBase = _mm256_cmpeq_epi8(_mm256_shuffle_epi8(letters, idx), v);
    __m256i code = _mm256_and_si256(_mm256_shuffle_epi8(baseCodes, idx), isBase);
    code = _mm256_or_si256(code, _mm256_and_si256(_mm256_cmpeq_epi8(v, anchorV), flag));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(codes + i), code);
  }
  encodePortable(bytes + i, n - i, anchor, codes + i);
}

// Uses the maximum because the AVX2 greater-than comparison of bytes is signed and would take sums
// from 128 upwards as negative.
__attribute__((target("avx2"))) inline std::uint32_t laneMask(__m256i sum, __m256i minV) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_max_epu8(sum, minV), sum)));
}

// The caller passes the group's codes already advanced by anchorOffset, so bit l speaks of window
// l and not of the code at position l.
__attribute__((target("avx2"))) inline std::uint32_t anchorMask(const std::uint8_t* c, __m256i flag) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c));
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_and_si256(v, flag), flag)));
}

// The table's entries for the 32 codes at `at`.
__attribute__((target("avx2"))) inline __m256i lookup(__m256i lut, const std::uint8_t* at) {
  // Lanes 0 to 15 read the table's first 16 entries and lanes 16 to 31 its last 16. Both halves
  // must therefore hold the same weights, or a window's sum would depend on its place in the
  // group; the portable scan reads the first half only.
  return _mm256_shuffle_epi8(lut, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)));
}

// Saturated lane sums of the four groups (128 windows) whose codes start at
// c: `count` tables of 32 entries, table k looked up with the codes at window
// offset Stride * k (Stride 1: one primer position per table; 2: one pair of
// positions). One table load feeds four shuffles. Table entries are looked
// up by bits 0-3 and 7 of a code, so the anchor flag (bit 4) is ignored.
template <std::size_t Stride>
__attribute__((target("avx2"))) inline void sumFourGroups(const std::uint8_t* tables, std::size_t count,
                                                          const std::uint8_t* c, __m256i sums[4]) {
  __m256i s0 = _mm256_setzero_si256(), s1 = s0, s2 = s0, s3 = s0;
  for (std::size_t k = 0; k < count; ++k) {
    const __m256i lut = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(tables + 32 * k));
    // With Stride 2, table 3 starts at offset 6 and weighs primer positions 6 and 7 together.
    const std::uint8_t* ck = c + Stride * k;
    s0 = _mm256_adds_epu8(s0, lookup(lut, ck));
    s1 = _mm256_adds_epu8(s1, lookup(lut, ck + 32));
    s2 = _mm256_adds_epu8(s2, lookup(lut, ck + 64));
    s3 = _mm256_adds_epu8(s3, lookup(lut, ck + 96));
  }
  sums[0] = s0;
  sums[1] = s1;
  sums[2] = s2;
  sums[3] = s3;
}

// The same for the one group at c.
template <std::size_t Stride>
__attribute__((target("avx2"))) inline __m256i sumGroup(const std::uint8_t* tables, std::size_t count,
                                                        const std::uint8_t* c) {
  __m256i s = _mm256_setzero_si256();
  for (std::size_t k = 0; k < count; ++k) {
    const __m256i lut = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(tables + 32 * k));
    s = _mm256_adds_epu8(s, lookup(lut, c + Stride * k));
  }
  return s;
}

// Lane sums of every group of 32 windows (see sumFourGroups).
template <std::size_t Stride>
__attribute__((target("avx2"))) void scanTablesAvx2(const ScanPlan& plan, const std::uint8_t* tables,
                                                     std::size_t count, const std::uint8_t* codes,
                                                     std::size_t groups, std::uint32_t* anchored,
                                                     std::uint32_t* candidates) {
  const std::size_t off = plan.anchorOffset();
  const __m256i minV = _mm256_set1_epi8(static_cast<char>(plan.laneMin()));
  const __m256i flag = _mm256_set1_epi8(static_cast<char>(kAnchorFlag));
  std::size_t g = 0;
  for (; g + 4 <= groups; g += 4) {
    const std::uint8_t* c = codes + 32 * g;
    __m256i sums[4];
    sumFourGroups<Stride>(tables, count, c, sums);
    for (int k = 0; k < 4; ++k) {
      const std::uint32_t a = anchorMask(c + 32 * k + off, flag);
      anchored[g + static_cast<std::size_t>(k)] = a;
      candidates[g + static_cast<std::size_t>(k)] = a & laneMask(sums[k], minV);
    }
  }
  // Takes the up to three groups left after the blocks of four, by the same rule, so the masks do
  // not depend on how groups were batched.
  for (; g < groups; ++g) {
    const std::uint8_t* c = codes + 32 * g;
    const __m256i s = sumGroup<Stride>(tables, count, c);
    const std::uint32_t a = anchorMask(c + off, flag);
    anchored[g] = a;
    candidates[g] = a & laneMask(s, minV);
  }
}

// Bit l set where at[l] is the byte of v.
__attribute__((target("avx2"))) inline std::uint32_t byteMask(const char* at, __m256i v) {
  const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(b, v)));
}

// scanTablesAvx2<2> for pair codes made without anchor flags (shared by
// several searches): the anchor test compares the template bytes
// themselves, bytes[w + anchorOffset] == anchor for window w.
__attribute__((target("avx2"))) void scanPairsByBytesAvx2(const ScanPlan& plan, const std::uint8_t* codes,
                                                           const char* bytes, std::size_t groups,
                                                           std::uint32_t* anchored, std::uint32_t* candidates,
                                                           std::uint64_t* occupied) {
  const std::uint8_t* tables = plan.pairTables();
  const std::size_t count = plan.pairCount();
  const char* at = bytes + plan.anchorOffset();
  const __m256i minV = _mm256_set1_epi8(static_cast<char>(plan.laneMin()));
  const __m256i anchorV = _mm256_set1_epi8(plan.anchor());
  // One bit per group, rounded up to whole words: 65 groups take two words. They are cleared first
  // because the loops below only OR bits in.
  for (std::size_t w = 0; w < (groups + 63) / 64; ++w) occupied[w] = 0;
  std::size_t g = 0;
  for (; g + 4 <= groups; g += 4) {
    __m256i sums[4];
    sumFourGroups<2>(tables, count, codes + 32 * g, sums);
    std::uint64_t any = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      // The bytes are compared directly, so the template must be readable for 32 bytes from the
      // anchor place of each group's first window.
      const std::uint32_t a = byteMask(at + 32 * (g + k), anchorV);
      const std::uint32_t m = a & laneMask(sums[k], minV);
      anchored[g + k] = a;
      candidates[g + k] = m;
      // Bit k records whether group g + k has at least one candidate; an anchored window with too
      // low a sum does not set it.
      any |= static_cast<std::uint64_t>(m != 0) << k;
    }
    occupied[g / 64] |= any << (g % 64);  // g is a multiple of 4: the four bits stay in one word
  }
  for (; g < groups; ++g) {
    const __m256i sum = sumGroup<2>(tables, count, codes + 32 * g);
    const std::uint32_t a = byteMask(at + 32 * g, anchorV);
    const std::uint32_t m = a & laneMask(sum, minV);
    anchored[g] = a;
    candidates[g] = m;
    // Group 70, for example, sets bit 6 of word 1.
    occupied[g / 64] |= static_cast<std::uint64_t>(m != 0) << (g % 64);
  }
}

// Gives the result of encodePairsPortable, but a foreign byte does not end the vector loop. Codes
// go on being written and only the return value tells that they are unusable, so it must be
// checked before a scan.
__attribute__((target("avx2"))) bool encodePairsAvx2(const char* bytes, std::size_t n, char anchor,
                                                      std::uint8_t* codes) {
  const __m256i letters = _mm256_setr_epi8(1, 'A', 3, 'C', 'T', 4, 7, 'G', 9, 8, 11, 10, 13, 12, 15, 14,  //
                                           1, 'A', 3, 'C', 'T', 4, 7, 'G', 9, 8, 11, 10, 13, 12, 15, 14);
  const __m256i twoBits = _mm256_setr_epi8(0, 0, 0, 1, 3, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0,  //
                                           0, 0, 0, 1, 3, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i anchorV = _mm256_set1_epi8(anchor);
  const __m256i flag = _mm256_set1_epi8(static_cast<char>(kAnchorFlag));
  // Starts with every lane set; each block can only clear lanes, so one foreign byte anywhere
  // survives until the test after the loop.
  __m256i all = _mm256_set1_epi8(-1);
  std::size_t i = 0;
  // Byte i needs bytes i and i + 1.
  for (; i + 33 <= n + 1; i += 32) {
    const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + i));
    const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + i + 1));
    const __m256i i0 = _mm256_and_si256(v0, nibble), i1 = _mm256_and_si256(v1, nibble);
    all = _mm256_and_si256(all, _mm256_cmpeq_epi8(_mm256_shuffle_epi8(letters, i0), v0));
    // The successors are tested as well, because byte n, the partner of the last code, appears in
    // no v0 block when the loop covers all n codes.
    all = _mm256_and_si256(all, _mm256_cmpeq_epi8(_mm256_shuffle_epi8(letters, i1), v1));
    const __m256i x = _mm256_shuffle_epi8(twoBits, i0);
    // There is no shift for single bytes, hence the 16-bit one; the largest value, 3, becomes 12
    // and carries nothing into the neighbouring byte.
    const __m256i y = _mm256_slli_epi16(_mm256_shuffle_epi8(twoBits, i1), 2);  // y <= 3: stays in its byte
    __m256i code = _mm256_or_si256(x, y);
    code = _mm256_or_si256(code, _mm256_and_si256(_mm256_cmpeq_epi8(v0, anchorV), flag));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(codes + i), code);
  }
  if (_mm256_movemask_epi8(all) != -1) return false;
  // The test i >= n keeps the portable encoder from being called with no codes left, as it would
  // still read a first byte.
  return i >= n || encodePairsPortable(bytes + i, n - i, anchor, codes + i);
}

#endif  // TAVO_X86_KERNELS

// ---------------------------------------------------------------------------
// Dispatch
// ---------------------------------------------------------------------------
const KernelOps kKernels[] = {
    {Kernel::Portable, "portable", [] { return true; }, encodePortable, encodePairsPortable,
     scanTablesPortable<1>, scanTablesPortable<2>, false, nullptr, nullptr, nullptr, nullptr, nullptr,
     scoreWindowPlan},
#ifdef TAVO_X86_KERNELS
    {Kernel::Ssse3, "ssse3", [] { return __builtin_cpu_supports("ssse3") != 0; }, encodeSsse3,
     encodePairsPortable, scanSsse3, scanTablesPortable<2>, false, nullptr, nullptr, nullptr, nullptr, nullptr,
     scoreWindowPlan},
    {Kernel::Avx2, "avx2", [] { return __builtin_cpu_supports("avx2") != 0; }, encodeAvx2,
     encodePairsAvx2, scanTablesAvx2<1>, scanTablesAvx2<2>, true, scanPairsByBytesAvx2, nullptr,
     nullptr, nullptr, nullptr, scoreWindowPlan},
    // The single-position and pair steps are those of AVX2 (the search
    // takes the triple scan for every stretch).
    {Kernel::Avx512Vbmi, "avx512vbmi",
     [] { return vbmi::supportsVbmi() && __builtin_cpu_supports("avx2"); }, encodeAvx2,
     encodePairsAvx2, scanTablesAvx2<1>, scanTablesAvx2<2>, true, scanPairsByBytesAvx2,
     vbmi::encodeTriplesVbmi, vbmi::scanTriplesVbmi, vbmi::encodeBaseTriplesVbmi,
     vbmi::scanBaseTriplesVbmi, vbmi::scoreWindowVbmi},
#endif
};

}  // namespace

// Looks the row up without asking supported(), so the caller must pass a kernel the processor can
// run. A kernel that has no row in this build gets row 0, which therefore has to remain the
// portable one.
const KernelOps& kernelOps(Kernel k) {
  for (const KernelOps& o : kKernels)
    if (o.kernel == k) return o;
  return kKernels[0];
}

// Keeps the order of the table, on which bestKernel relies. The portable row always reports
// support, so the result is never empty.
std::vector<Kernel> availableKernels() {
  std::vector<Kernel> out;
  for (const KernelOps& o : kKernels)
    if (o.supported()) out.push_back(o.kernel);
  return out;
}

// The choice is made once, at the first call, and kept for the life of the process; changing the
// environment variable afterwards has no effect.
Kernel bestKernel() {
  static const Kernel best = [] {
    const std::vector<Kernel> all = availableKernels();
    // A developer's knob for side-by-side measurements of one build:
    // TAVO_SCAN_KERNEL=avx2 (any name of kernelName) takes that kernel where
    // the processor has it. Every kernel gives the same sites.
    if (const char* want = std::getenv("TAVO_SCAN_KERNEL"))
      for (Kernel k : all)
        if (std::strcmp(kernelName(k), want) == 0) return k;
    // The last supported row wins, so a new row's place in kKernels decides its preference. A
    // wanted name that is unknown or not supported here also ends at this line.
    return all.back();
  }();
  return best;
}

const char* kernelName(Kernel k) { return kernelOps(k).name; }

// Writes n codes for scanGroups. The anchor becomes part of the codes, so it must be the one of
// the plan they are scanned with.
void encodeCodes(Kernel k, const char* bytes, std::size_t n, char anchor, std::uint8_t* codes) {
  kernelOps(k).encode(bytes, n, anchor, codes);
}

// Needs bytes[n] to be readable too. After false, the contents of codes must not be scanned.
bool encodePairCodes(Kernel k, const char* bytes, std::size_t n, char anchor, std::uint8_t* codes) {
  return kernelOps(k).encodePairs(bytes, n, anchor, codes);
}

void scanGroups(Kernel k, const ScanPlan& plan, const std::uint8_t* codes, std::size_t groups,
                std::uint32_t* anchored, std::uint32_t* candidates) {
  // One table per primer position, hence primerLength as the count; both output arrays need one
  // entry per group.
  kernelOps(k).scan(plan, plan.laneTables(), plan.primerLength(), codes, groups, anchored, candidates);
}

void scanPairGroups(Kernel k, const ScanPlan& plan, const std::uint8_t* codes, std::size_t groups,
                    std::uint32_t* anchored, std::uint32_t* candidates) {
  // Here a table covers two positions, so the count is pairCount. Codes from encodeCodes would
  // select the wrong weights without any error being reported.
  kernelOps(k).scanPairs(plan, plan.pairTables(), plan.pairCount(), codes, groups, anchored, candidates);
}

}  // namespace sitescan
