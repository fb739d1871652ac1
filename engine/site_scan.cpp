#include "engine/site_scan.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>

#include "engine/alphabet.h"
#include "engine/score.h"

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define TAVO_X86_KERNELS 1
#include <immintrin.h>
#endif

namespace sitescan {

namespace {

constexpr std::uint8_t kBaseA = 1, kBaseC = 2, kBaseG = 4, kBaseT = 8;

// Lane code of a template byte without the anchor flag.
constexpr std::array<std::uint8_t, 256> makeBaseCodes() {
  std::array<std::uint8_t, 256> t{};
  t['A'] = kBaseA;
  t['C'] = kBaseC;
  t['G'] = kBaseG;
  t['T'] = kBaseT;
  return t;
}
constexpr std::array<std::uint8_t, 256> kBaseCodes = makeBaseCodes();

inline std::uint8_t baseCode(char c) { return kBaseCodes[static_cast<unsigned char>(c)]; }

// Windows per block: their codes (plus P - 1 more) stay in the first-level cache.
constexpr std::size_t kBlockWindows = 4096;
constexpr std::size_t kBlockGroups = kBlockWindows / 32;

// Above this primer length the plan's cutoff table (about 2.5 P^2 bound
// evaluations) is not worth building; such searches take the literal loop.
constexpr std::size_t kMaxPlanPrimer = 4096;

}  // namespace

// ---------------------------------------------------------------------------
// The rejection bound.
//
// Notation: u = 2^-53 (unit roundoff of double), fl() a rounded operation.
// For a window with weight sums T (total) and M (matched), bindingScore
// computes
//   num^ = (((0 + x_1) + x_2) + ... + x_P)   position order, x_i one of the
//          four position terms pairAT, pairCG, missAT, missCG;
//   D^   = (L(T+M) - L(T)) - L(M)             with L(k) = xLog2x(k);
//   s^   = fl(num^ / D^),  stored when s^ >= threshold.
// D^ is a function of (T, M) and the plan computes it with the very same
// operations (xlog_ holds L(k) for every integer k it needs; T + M is exact
// in double). Only num^ depends on the order of the paired positions.
//
// missAT = (L(2) - L(2)) - L(0) and missCG = (L(3) - L(3)) - L(0) are exactly
// +0 (checked below; the fast path is off otherwise), so adding them changes
// no partial sum: num^ is the rounded left-to-right sum of the k <= P terms
// of the paired positions, nA of them pairAT and nC pairCG, with
// 2 nA + 3 nC = M. All terms are positive, so recursive summation gives
//   num^ <= (nA pairAT + nC pairCG) (1 + u)^(k-1)
//        <= M rho (1 + u)^(P-1),   rho = max(pairAT / 2, pairCG / 3)
// (nA pairAT = 2 nA (pairAT/2) <= 2 nA rho, likewise for C/G). With D^ > 0:
//   s^ <= (num^ / D^)(1 + u) <= (M rho / D^)(1 + u)^P.
// The plan evaluates B = fl(fl(fl(M rho~) / D^) * F) with rho~ >= rho (c/3
// rounded up by one ulp) and F = fl(1 + (P + 64) 2^-50) >= 1 + (8P + 510) u.
// Each of the three roundings loses at most a factor (1 - u), so the exact
// value of the bound is at most B / (F (1-u)^3), and
//   F (1 - u)^3 >= 1 + (8P + 500) u >= (1 + u)^P   (as long as P u < 0.01).
// Hence s^ <= B: when B < threshold, s^ < threshold and the literal search
// does not store the window either. A window with M = 0 scores 0/0 = NaN
// (D^ = (L(T) - L(T)) - 0 = 0) and is never stored; when D^ is not a positive
// finite number no rejection is made at all. A NaN threshold rejects nothing
// here (B < NaN is false) and everything in the exact comparison.
//
// cutoff_[T - 2P] is the smallest M >= 1 whose bound is not below the
// threshold: every smaller M was evaluated and rejected, so no monotonicity
// of B is assumed. The vector lanes apply a weaker, linear test derived from
// the cutoffs (chooseLaneFilter); T of a P-window lies in 2P .. 3P (weight 3
// for C and G, 2 for every other byte).
// ---------------------------------------------------------------------------
ScanPlan::ScanPlan(std::string_view primer, std::int32_t direction, double threshold)
    : p_(primer.size()),
      anchorOffset_(direction == Upstream && !primer.empty() ? primer.size() - 1 : 0),
      anchor_(primer.empty() ? '\0' : primer[anchorOffset_]),
      threshold_(threshold) {
  base_.resize(p_);
  for (std::size_t j = 0; j < p_; ++j) {
    std::uint8_t set = 0;
    if (basesCompatible(primer[j], 'A')) set |= kBaseA;
    if (basesCompatible(primer[j], 'C')) set |= kBaseC;
    if (basesCompatible(primer[j], 'G')) set |= kBaseG;
    if (basesCompatible(primer[j], 'T')) set |= kBaseT;
    base_[j] = set;
  }

  pairAT_ = score::positionTerm(2, 2);
  pairCG_ = score::positionTerm(3, 3);
  missAT_ = score::positionTerm(2, 0);
  missCG_ = score::positionTerm(3, 0);
  xlog_.resize(6 * p_ + 1);
  for (std::size_t k = 0; k < xlog_.size(); ++k) xlog_[k] = score::xLog2x(static_cast<double>(k));

  cutoff_.assign(p_ + 1, 1);
  const bool boundHolds = missAT_ == 0.0 && missCG_ == 0.0 && pairAT_ > 0.0 && pairCG_ > 0.0 &&
                          std::isfinite(pairAT_) && std::isfinite(pairCG_) && p_ <= kMaxPlanPrimer;
  if (boundHolds) {
    const double rho =
        std::max(pairAT_ / 2.0, std::nextafter(pairCG_ / 3.0, std::numeric_limits<double>::infinity()));
    const double f = 1.0 + static_cast<double>(p_ + 64) * 0x1p-50;
    for (std::size_t t = 0; t <= p_; ++t) {
      const int total = static_cast<int>(2 * p_ + t);
      int c = total + 1;  // no matched weight reaches the threshold
      for (int m = 1; m <= total; ++m) {
        const double d = (xlog_[static_cast<std::size_t>(total + m)] - xlog_[static_cast<std::size_t>(total)]) -
                         xlog_[static_cast<std::size_t>(m)];
        if (!(d > 0.0) || !std::isfinite(d)) {
          c = m;
          break;
        }
        const double bound = ((static_cast<double>(m) * rho) / d) * f;
        if (!(bound < threshold)) {
          c = m;
          break;
        }
      }
      cutoff_[t] = c;
    }
  }
  chooseLaneFilter();
}

// The lanes add a * (matched weight) + b * (1 for a base other than C or G)
// over the window: F = a M + b (3P - T), since T = 2P + (number of C and G).
// A window that can be stored has M >= cutoff(T), so F >= a cutoff(T) +
// b (3P - T) >= K = the minimum of that over T; the lanes pass F >= K
// (saturated at 255, with K clamped to 255, which only passes more). Any
// a, b >= 0 is safe; the pair is chosen so that the line hugs the cutoff
// curve (the cutoff grows with T at a slope near b / a) while K stays below
// the saturation.
void ScanPlan::chooseLaneFilter() {
  struct Line { int a, b; };
  const Line lines[] = {{1, 0}, {3, 2}, {2, 1}, {5, 3}, {3, 1}, {5, 2}, {8, 5}};
  const int p = static_cast<int>(p_);
  Line best{1, 0};
  double bestSpread = -1;
  int bestK = 0;
  for (const Line& l : lines) {
    int lo = std::numeric_limits<int>::max(), hi = std::numeric_limits<int>::min();
    for (int t = 0; t <= p; ++t) {
      const int total = 2 * p + t;
      const int v = l.a * cutoff_[static_cast<std::size_t>(t)] + l.b * (3 * p - total);
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
    if (lo > 255 && !(l.a == 1 && l.b == 0)) continue;
    // How far above the curve, in matched weight, the line lets windows through.
    const double spread = static_cast<double>(hi - lo) / l.a;
    if (bestSpread < 0 || spread < bestSpread) {
      best = l;
      bestSpread = spread;
      bestK = lo;
    }
  }
  laneA_ = best.a;
  laneB_ = best.b;
  laneMin_ = static_cast<std::uint8_t>(std::clamp(bestK, 1, 255));
  lanes_.assign(32 * p_, 0);
  for (std::size_t j = 0; j < p_; ++j) {
    for (int c = 0; c < 16; ++c) {
      int w = 0;
      if (c == kBaseA || c == kBaseT) w = 2;
      if (c == kBaseC || c == kBaseG) w = 3;
      if (!(c & base_[j])) w = 0;
      const int notCG = (c == kBaseC || c == kBaseG) ? 0 : 1;
      const auto v = static_cast<std::uint8_t>(best.a * w + best.b * notCG);
      lanes_[32 * j + static_cast<std::size_t>(c)] = v;
      lanes_[32 * j + 16 + static_cast<std::size_t>(c)] = v;
    }
  }
  // Pair tables: the two positions' addends summed; exact for bases only.
  const std::uint8_t oneHot[4] = {kBaseA, kBaseC, kBaseG, kBaseT};
  pairs_.assign(32 * pairCount(), 0);
  for (std::size_t q = 0; q < pairCount(); ++q) {
    const std::size_t j = 2 * q;
    for (int x = 0; x < 4; ++x)
      for (int y = 0; y < 4; ++y) {
        int v = lanes_[32 * j + oneHot[x]];
        if (j + 1 < p_) v += lanes_[32 * (j + 1) + oneHot[y]];
        pairs_[32 * q + static_cast<std::size_t>(x + 4 * y)] = static_cast<std::uint8_t>(v);
        pairs_[32 * q + 16 + static_cast<std::size_t>(x + 4 * y)] = static_cast<std::uint8_t>(v);
      }
  }
}

bool ScanPlan::scoreWindow(const char* window, double& score) const {
  // Branch-free: the pair/miss and A-T/C-G kind of each position is data,
  // not a jump to predict.
  int total = 0, matched = 0;
  for (std::size_t j = 0; j < p_; ++j) {
    const std::uint8_t code = baseCode(window[j]);
    const int cg = (code & (kBaseC | kBaseG)) != 0;
    const int pairs = (code & base_[j]) != 0;
    total += 2 + cg;
    matched += pairs * (2 + cg);
  }
  if (matched < cutoff_[static_cast<std::size_t>(total) - 2 * p_]) return false;
  // The literal arithmetic: every position's term in position order, then
  // the denominator of (T, M).
  const double terms[4] = {missAT_, missCG_, pairAT_, pairCG_};
  double numerator = 0.0;
  for (std::size_t j = 0; j < p_; ++j) {
    const std::uint8_t code = baseCode(window[j]);
    const int cg = (code & (kBaseC | kBaseG)) != 0;
    const int pairs = (code & base_[j]) != 0;
    numerator += terms[2 * pairs + cg];
  }
  const double d = (xlog_[static_cast<std::size_t>(total + matched)] - xlog_[static_cast<std::size_t>(total)]) -
                   xlog_[static_cast<std::size_t>(matched)];
  score = numerator / d;
  return score >= threshold_;
}

// ---------------------------------------------------------------------------
// Kernels
// ---------------------------------------------------------------------------
namespace {

void encodePortable(const char* bytes, std::size_t n, char anchor, std::uint8_t* codes) {
  for (std::size_t i = 0; i < n; ++i) {
    const char b = bytes[i];
    codes[i] = static_cast<std::uint8_t>((b == 'A') * kBaseA | (b == 'C') * kBaseC | (b == 'G') * kBaseG |
                                         (b == 'T') * kBaseT | (b == anchor) * kAnchorFlag);
  }
}

void scanPortable(const ScanPlan& plan, const std::uint8_t* codes, std::size_t groups,
                  std::uint32_t* anchored, std::uint32_t* candidates) {
  const std::size_t p = plan.primerLength();
  const std::size_t off = plan.anchorOffset();
  const std::uint8_t* lanes = plan.laneTables();
  const unsigned minWeight = plan.laneMin();
  for (std::size_t g = 0; g < groups; ++g) {
    const std::uint8_t* c = codes + 32 * g;
    std::uint32_t a = 0, m = 0;
    for (unsigned l = 0; l < 32; ++l) {
      if (!(c[l + off] & kAnchorFlag)) continue;
      a |= 1u << l;
      unsigned sum = 0;
      for (std::size_t j = 0; j < p && sum < minWeight; ++j) sum += lanes[32 * j + (c[l + j] & 15)];
      if (sum >= minWeight) m |= 1u << l;
    }
    anchored[g] = a;
    candidates[g] = m;
  }
}

// Two-bit code of a base, or -1.
inline int twoBit(char b) {
  switch (b) {
    case 'A': return 0;
    case 'C': return 1;
    case 'G': return 2;
    case 'T': return 3;
    default: return -1;
  }
}

bool encodePairsPortable(const char* bytes, std::size_t n, char anchor, std::uint8_t* codes) {
  int next = twoBit(bytes[0]);
  for (std::size_t i = 0; i < n; ++i) {
    const int x = next;
    next = twoBit(bytes[i + 1]);
    if (x < 0 || next < 0) return false;
    codes[i] = static_cast<std::uint8_t>(x + 4 * next + (bytes[i] == anchor) * kAnchorFlag);
  }
  return true;
}

void scanPairsPortable(const ScanPlan& plan, const std::uint8_t* codes, std::size_t groups,
                       std::uint32_t* anchored, std::uint32_t* candidates) {
  const std::size_t q = plan.pairCount();
  const std::size_t off = plan.anchorOffset();
  const std::uint8_t* pairs = plan.pairTables();
  const unsigned minWeight = plan.laneMin();
  for (std::size_t g = 0; g < groups; ++g) {
    const std::uint8_t* c = codes + 32 * g;
    std::uint32_t a = 0, m = 0;
    for (unsigned l = 0; l < 32; ++l) {
      if (!(c[l + off] & kAnchorFlag)) continue;
      a |= 1u << l;
      unsigned sum = 0;
      for (std::size_t k = 0; k < q && sum < minWeight; ++k) sum += pairs[32 * k + (c[l + 2 * k] & 15)];
      if (sum >= minWeight) m |= 1u << l;
    }
    anchored[g] = a;
    candidates[g] = m;
  }
}

#ifdef TAVO_X86_KERNELS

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
  encodePortable(bytes + i, n - i, anchor, codes + i);
}

__attribute__((target("ssse3"))) void scanSsse3(const ScanPlan& plan, const std::uint8_t* codes,
                                                 std::size_t groups, std::uint32_t* anchored,
                                                 std::uint32_t* candidates) {
  const std::size_t p = plan.primerLength();
  const std::size_t off = plan.anchorOffset();
  const std::uint8_t* lanes = plan.laneTables();
  const __m128i minV = _mm_set1_epi8(static_cast<char>(plan.laneMin()));
  const __m128i flag = _mm_set1_epi8(static_cast<char>(kAnchorFlag));
  for (std::size_t g = 0; g < groups; ++g) {
    const std::uint8_t* c = codes + 32 * g;
    __m128i s0 = _mm_setzero_si128(), s1 = _mm_setzero_si128();
    for (std::size_t j = 0; j < p; ++j) {
      const __m128i lut = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes + 32 * j));
      s0 = _mm_adds_epu8(s0, _mm_shuffle_epi8(lut, _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + j))));
      s1 = _mm_adds_epu8(s1, _mm_shuffle_epi8(lut, _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + 16 + j))));
    }
    const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + off));
    const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + 16 + off));
    const std::uint32_t a =
        static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(a0, flag), flag))) |
        static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(a1, flag), flag))) << 16;
    const std::uint32_t m =
        static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(s0, minV), s0))) |
        static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(s1, minV), s1))) << 16;
    anchored[g] = a;
    candidates[g] = a & m;
  }
}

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

__attribute__((target("avx2"))) inline std::uint32_t laneMask(__m256i sum, __m256i minV) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_max_epu8(sum, minV), sum)));
}

__attribute__((target("avx2"))) inline std::uint32_t anchorMask(const std::uint8_t* c, __m256i flag) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c));
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_and_si256(v, flag), flag)));
}

// The table's entries for the 32 codes at `at`.
__attribute__((target("avx2"))) inline __m256i lookup(__m256i lut, const std::uint8_t* at) {
  return _mm256_shuffle_epi8(lut, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)));
}

// Lane sums of every group of 32 windows: `count` tables of 32 entries, table
// k looked up with the codes at window offset Stride * k (Stride 1: one
// primer position per table; 2: one pair of positions). Table entries are
// looked up by bits 0-3 and 7 of a code, so the anchor flag (bit 4) is ignored.
template <std::size_t Stride>
__attribute__((target("avx2"))) void scanTablesAvx2(const ScanPlan& plan, const std::uint8_t* tables,
                                                     std::size_t count, const std::uint8_t* codes,
                                                     std::size_t groups, std::uint32_t* anchored,
                                                     std::uint32_t* candidates) {
  const std::size_t off = plan.anchorOffset();
  const __m256i minV = _mm256_set1_epi8(static_cast<char>(plan.laneMin()));
  const __m256i flag = _mm256_set1_epi8(static_cast<char>(kAnchorFlag));
  std::size_t g = 0;
  // Four groups (128 windows) per pass: one table load feeds four shuffles.
  for (; g + 4 <= groups; g += 4) {
    const std::uint8_t* c = codes + 32 * g;
    __m256i s0 = _mm256_setzero_si256(), s1 = s0, s2 = s0, s3 = s0;
    for (std::size_t k = 0; k < count; ++k) {
      const __m256i lut = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(tables + 32 * k));
      const std::uint8_t* ck = c + Stride * k;
      s0 = _mm256_adds_epu8(s0, lookup(lut, ck));
      s1 = _mm256_adds_epu8(s1, lookup(lut, ck + 32));
      s2 = _mm256_adds_epu8(s2, lookup(lut, ck + 64));
      s3 = _mm256_adds_epu8(s3, lookup(lut, ck + 96));
    }
    const __m256i sums[4] = {s0, s1, s2, s3};
    for (int k = 0; k < 4; ++k) {
      const std::uint32_t a = anchorMask(c + 32 * k + off, flag);
      anchored[g + static_cast<std::size_t>(k)] = a;
      candidates[g + static_cast<std::size_t>(k)] = a & laneMask(sums[k], minV);
    }
  }
  for (; g < groups; ++g) {
    const std::uint8_t* c = codes + 32 * g;
    __m256i s = _mm256_setzero_si256();
    for (std::size_t k = 0; k < count; ++k) {
      const __m256i lut = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(tables + 32 * k));
      s = _mm256_adds_epu8(s, lookup(lut, c + Stride * k));
    }
    const std::uint32_t a = anchorMask(c + off, flag);
    anchored[g] = a;
    candidates[g] = a & laneMask(s, minV);
  }
}

void scanAvx2(const ScanPlan& plan, const std::uint8_t* codes, std::size_t groups,
              std::uint32_t* anchored, std::uint32_t* candidates) {
  scanTablesAvx2<1>(plan, plan.laneTables(), plan.primerLength(), codes, groups, anchored,
                    candidates);
}

__attribute__((target("avx2"))) bool encodePairsAvx2(const char* bytes, std::size_t n, char anchor,
                                                      std::uint8_t* codes) {
  const __m256i letters = _mm256_setr_epi8(1, 'A', 3, 'C', 'T', 4, 7, 'G', 9, 8, 11, 10, 13, 12, 15, 14,  //
                                           1, 'A', 3, 'C', 'T', 4, 7, 'G', 9, 8, 11, 10, 13, 12, 15, 14);
  const __m256i twoBits = _mm256_setr_epi8(0, 0, 0, 1, 3, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0,  //
                                           0, 0, 0, 1, 3, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i anchorV = _mm256_set1_epi8(anchor);
  const __m256i flag = _mm256_set1_epi8(static_cast<char>(kAnchorFlag));
  __m256i all = _mm256_set1_epi8(-1);
  std::size_t i = 0;
  // Byte i needs bytes i and i + 1.
  for (; i + 33 <= n + 1; i += 32) {
    const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + i));
    const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + i + 1));
    const __m256i i0 = _mm256_and_si256(v0, nibble), i1 = _mm256_and_si256(v1, nibble);
    all = _mm256_and_si256(all, _mm256_cmpeq_epi8(_mm256_shuffle_epi8(letters, i0), v0));
    all = _mm256_and_si256(all, _mm256_cmpeq_epi8(_mm256_shuffle_epi8(letters, i1), v1));
    const __m256i x = _mm256_shuffle_epi8(twoBits, i0);
    const __m256i y = _mm256_slli_epi16(_mm256_shuffle_epi8(twoBits, i1), 2);  // y <= 3: stays in its byte
    __m256i code = _mm256_or_si256(x, y);
    code = _mm256_or_si256(code, _mm256_and_si256(_mm256_cmpeq_epi8(v0, anchorV), flag));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(codes + i), code);
  }
  if (_mm256_movemask_epi8(all) != -1) return false;
  return i >= n || encodePairsPortable(bytes + i, n - i, anchor, codes + i);
}

void scanPairsAvx2(const ScanPlan& plan, const std::uint8_t* codes, std::size_t groups,
                   std::uint32_t* anchored, std::uint32_t* candidates) {
  scanTablesAvx2<2>(plan, plan.pairTables(), plan.pairCount(), codes, groups, anchored,
                    candidates);
}

#endif  // TAVO_X86_KERNELS

bool supported(Kernel k) {
  switch (k) {
    case Kernel::Portable:
      return true;
#ifdef TAVO_X86_KERNELS
    case Kernel::Ssse3:
      return __builtin_cpu_supports("ssse3");
    case Kernel::Avx2:
      return __builtin_cpu_supports("avx2");
#endif
    default:
      return false;
  }
}

}  // namespace

std::vector<Kernel> availableKernels() {
  std::vector<Kernel> out;
  for (Kernel k : {Kernel::Portable, Kernel::Ssse3, Kernel::Avx2})
    if (supported(k)) out.push_back(k);
  return out;
}

Kernel bestKernel() {
  static const Kernel best = availableKernels().back();
  return best;
}

const char* kernelName(Kernel k) {
  switch (k) {
    case Kernel::Ssse3:
      return "ssse3";
    case Kernel::Avx2:
      return "avx2";
    default:
      return "portable";
  }
}

void encodeCodes(Kernel k, const char* bytes, std::size_t n, char anchor, std::uint8_t* codes) {
#ifdef TAVO_X86_KERNELS
  if (k == Kernel::Avx2) return encodeAvx2(bytes, n, anchor, codes);
  if (k == Kernel::Ssse3) return encodeSsse3(bytes, n, anchor, codes);
#endif
  (void)k;
  encodePortable(bytes, n, anchor, codes);
}

bool encodePairCodes(Kernel k, const char* bytes, std::size_t n, char anchor, std::uint8_t* codes) {
#ifdef TAVO_X86_KERNELS
  if (k == Kernel::Avx2) return encodePairsAvx2(bytes, n, anchor, codes);
#endif
  (void)k;
  return encodePairsPortable(bytes, n, anchor, codes);
}

void scanPairGroups(Kernel k, const ScanPlan& plan, const std::uint8_t* codes, std::size_t groups,
                    std::uint32_t* anchored, std::uint32_t* candidates) {
#ifdef TAVO_X86_KERNELS
  if (k == Kernel::Avx2) return scanPairsAvx2(plan, codes, groups, anchored, candidates);
#endif
  (void)k;
  scanPairsPortable(plan, codes, groups, anchored, candidates);
}

void scanGroups(Kernel k, const ScanPlan& plan, const std::uint8_t* codes, std::size_t groups,
                std::uint32_t* anchored, std::uint32_t* candidates) {
#ifdef TAVO_X86_KERNELS
  if (k == Kernel::Avx2) return scanAvx2(plan, codes, groups, anchored, candidates);
  if (k == Kernel::Ssse3) return scanSsse3(plan, codes, groups, anchored, candidates);
#endif
  (void)k;
  scanPortable(plan, codes, groups, anchored, candidates);
}

// ---------------------------------------------------------------------------
// The search
// ---------------------------------------------------------------------------
namespace {

struct SiteFields {
  std::string_view sequence;
  std::string_view primer;
  std::int32_t templateNumber;
  std::int32_t direction;
  std::int32_t primerNumber;

  BindingSite make(std::int64_t i, double score) const {
    BindingSite site;
    site.window = sequence.substr(static_cast<std::size_t>(i), primer.size());
    site.primer = primer;
    site.templateNumber = templateNumber;
    site.score = score;
    site.begin = static_cast<std::int32_t>(i);
    site.end = static_cast<std::int32_t>(i + static_cast<std::int64_t>(primer.size()) - 1);
    site.direction = direction;
    site.primerNumber = primerNumber;
    return site;
  }
};

// Set bits of a mask, without a library call on processors of the base
// instruction set.
inline std::uint32_t bitCount(std::uint32_t v) {
  v = v - ((v >> 1) & 0x55555555u);
  v = (v & 0x33333333u) + ((v >> 2) & 0x33333333u);
  return (((v + (v >> 4)) & 0x0F0F0F0Fu) * 0x01010101u) >> 24;
}

// The search as written: every anchored window scored by bindingScore.
bool findLiteral(std::vector<BindingSite>& out, const SiteFields& f, double threshold,
                 RunControl* control, std::int64_t first, std::int64_t end) {
  const std::size_t p = f.primer.size();
  const std::size_t anchorAt = f.direction == Upstream ? p - 1 : 0;
  const char anchor = f.primer[anchorAt];
  for (std::int64_t i = first; i < end; ++i) {
    if (f.sequence[static_cast<std::size_t>(i) + anchorAt] != anchor) continue;
    const double s = bindingScore(f.primer, f.sequence.substr(static_cast<std::size_t>(i), p));
    if (s >= threshold) out.push_back(f.make(i, s));
    if (control) {
      control->eventPoint();
      // The flag can only change while an event is processed.
      if (control->stopRequested()) return false;
    }
  }
  return true;
}

bool findPlanned(Kernel kernel, const ScanPlan& plan, std::vector<BindingSite>& out,
                 const SiteFields& f, RunControl* control, std::int64_t first, std::int64_t end) {
  const std::size_t p = plan.primerLength();
  std::vector<std::uint8_t> codes(kBlockWindows + p + 64);
  std::uint32_t anchored[kBlockGroups], candidates[kBlockGroups];
  const char* seq = f.sequence.data();

  auto scoreAll = [&](std::uint32_t bits, std::int64_t base) {
    while (bits) {
      const std::int64_t i = base + std::countr_zero(bits);
      bits &= bits - 1;
      double s;
      if (plan.scoreWindow(seq + i, s)) out.push_back(f.make(i, s));
    }
  };

  for (std::int64_t i0 = first; i0 < end; i0 += static_cast<std::int64_t>(kBlockWindows)) {
    const std::size_t nb = static_cast<std::size_t>(std::min<std::int64_t>(kBlockWindows, end - i0));
    const std::size_t groups = (nb + 31) / 32;
    // Windows i0 .. i0 + nb - 1 read bytes up to i0 + nb + P - 2 <= N - 1.
    const std::size_t have = nb + p - 1;
    // A stretch of bases only (the common case) is scanned two positions per
    // table lookup; pair codes need the byte after the stretch too.
    if (kernel == Kernel::Avx2 && static_cast<std::size_t>(i0) + have < f.sequence.size() &&
        encodePairCodes(kernel, seq + i0, have, plan.anchor(), codes.data())) {
      std::fill(codes.begin() + static_cast<std::ptrdiff_t>(have), codes.end(), 0);
      scanPairGroups(kernel, plan, codes.data(), groups, anchored, candidates);
    } else {
      encodeCodes(kernel, seq + i0, have, plan.anchor(), codes.data());
      std::fill(codes.begin() + static_cast<std::ptrdiff_t>(have), codes.end(), 0);
      scanGroups(kernel, plan, codes.data(), groups, anchored, candidates);
    }
    if (nb % 32) {
      const std::uint32_t valid = (1u << (nb % 32)) - 1;
      anchored[groups - 1] &= valid;
      candidates[groups - 1] &= valid;
    }

    // Event points of the block: one per anchored window.
    std::uint32_t points = 0;
    if (control)
      for (std::size_t g = 0; g < groups; ++g) points += bitCount(anchored[g]);
    if (!control || points < control->pointsUntilEvent()) {
      for (std::size_t g = 0; g < groups; ++g)
        if (candidates[g]) scoreAll(candidates[g], i0 + static_cast<std::int64_t>(32 * g));
      if (control && points) control->eventPoint(points);
      continue;
    }
    for (std::size_t g = 0; g < groups; ++g) {
      const std::int64_t base = i0 + static_cast<std::int64_t>(32 * g);
      std::uint32_t a = anchored[g], c = candidates[g];
      // One event point per anchored window, in window order: the windows up
      // to the one whose point reaches the interface are finished first, and
      // the stop test follows that event, as in the literal loop.
      while (a) {
        const std::uint32_t need = control->pointsUntilEvent();
        const std::uint32_t k = bitCount(a);
        if (k < need) {
          scoreAll(c, base);
          control->eventPoint(k);
          break;
        }
        std::uint32_t bits = a;
        for (std::uint32_t n = 1; n < need; ++n) bits &= bits - 1;
        const int at = std::countr_zero(bits);
        const std::uint32_t upTo = at == 31 ? 0xFFFFFFFFu : ((2u << at) - 1);
        scoreAll(c & upTo, base);
        c &= ~upTo;
        a &= ~upTo;
        control->eventPoint(need);
        if (control->stopRequested()) return false;
      }
    }
  }
  return true;
}

}  // namespace

bool usesPlan(std::size_t p, std::int64_t windows) {
  // The plan costs about P^2 bound evaluations; the literal loop about P per
  // anchored window. Short scans of long primers take the literal loop.
  return p <= kMaxPlanPrimer && windows >= 16 * static_cast<std::int64_t>(p);
}

bool findSites(Kernel kernel, const ScanPlan& plan, std::vector<BindingSite>& out,
               std::string_view templateSequence, std::int32_t templateNumber,
               std::int32_t direction, std::string_view primer, std::int32_t primerNumber,
               RunControl* control, std::int64_t firstWindow, std::int64_t endWindow) {
  const std::int64_t p = static_cast<std::int64_t>(primer.size());
  const std::int64_t windows = static_cast<std::int64_t>(templateSequence.size()) - p + 1;
  if (p == 0 || windows <= 0) return true;
  if (control && control->stopRequested()) return false;
  firstWindow = std::max<std::int64_t>(firstWindow, 0);
  endWindow = std::min(endWindow, windows);
  if (firstWindow >= endWindow) return true;
  const SiteFields f{templateSequence, primer, templateNumber, direction, primerNumber};
  return findPlanned(kernel, plan, out, f, control, firstWindow, endWindow);
}

bool findSites(Kernel kernel, std::vector<BindingSite>& out, std::string_view templateSequence,
               std::int32_t templateNumber, std::int32_t direction, std::string_view primer,
               double threshold, std::int32_t primerNumber, RunControl* control,
               std::int64_t firstWindow, std::int64_t endWindow) {
  const std::int64_t p = static_cast<std::int64_t>(primer.size());
  const std::int64_t windows = static_cast<std::int64_t>(templateSequence.size()) - p + 1;
  if (p == 0 || windows <= 0) return true;
  if (control && control->stopRequested()) return false;
  firstWindow = std::max<std::int64_t>(firstWindow, 0);
  endWindow = std::min(endWindow, windows);
  if (firstWindow >= endWindow) return true;
  const SiteFields f{templateSequence, primer, templateNumber, direction, primerNumber};
  if (!usesPlan(primer.size(), endWindow - firstWindow))
    return findLiteral(out, f, threshold, control, firstWindow, endWindow);
  const ScanPlan plan(primer, direction, threshold);
  return findPlanned(kernel, plan, out, f, control, firstWindow, endWindow);
}

bool findSites(std::vector<BindingSite>& out, std::string_view templateSequence,
               std::int32_t templateNumber, std::int32_t direction, std::string_view primer,
               double threshold, std::int32_t primerNumber, RunControl* control,
               std::int64_t firstWindow, std::int64_t endWindow) {
  return findSites(bestKernel(), out, templateSequence, templateNumber, direction, primer,
                   threshold, primerNumber, control, firstWindow, endWindow);
}

}  // namespace sitescan
