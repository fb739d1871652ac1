#include "engine/scan_plan.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "engine/alphabet.h"
#include "engine/score.h"
#include "engine/search_job.h"

namespace sitescan {

bool usesPlan(std::size_t p, std::int64_t windows) {
  // The plan costs about P^2 bound evaluations; the literal loop about P per
  // anchored window. Short scans of long primers take the literal loop.
  return p <= kMaxPlanPrimer && windows >= 16 * static_cast<std::int64_t>(p);
}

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
// The weights wAT = score::kWeightAT and wCG = score::kWeightCG and the
// position terms come from engine/score.h; the static_asserts below state
// what this proof assumes of them.
//
// missAT = (L(wAT) - L(wAT)) - L(0) and missCG = (L(wCG) - L(wCG)) - L(0) are exactly
// +0 (checked below; the fast path is off otherwise), so adding them changes
// no partial sum: num^ is the rounded left-to-right sum of the k <= P terms
// of the paired positions, nA of them pairAT and nC pairCG, with
// wAT nA + wCG nC = M. All terms are positive, so recursive summation gives
//   num^ <= (nA pairAT + nC pairCG) (1 + u)^(k-1)
//        <= M rho (1 + u)^(P-1),   rho = max(pairAT / wAT, pairCG / wCG)
// (nA pairAT = wAT nA (pairAT/wAT) <= wAT nA rho, likewise for C/G). With D^ > 0:
//   s^ <= (num^ / D^)(1 + u) <= (M rho / D^)(1 + u)^P.
// The plan evaluates B = fl(fl(fl(M rho~) / D^) * F) with rho~ >= rho
// (pairAT / wAT is exact, wAT being a power of two; pairCG / wCG is rounded
// up by one ulp) and F = fl(1 + (P + 64) 2^-50) >= 1 + (8P + 510) u.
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
// the cutoffs (chooseLaneFilter); T of a P-window lies in wAT P .. wCG P
// (wCG for C and G, wAT for every other byte), and since wCG - wAT = 1, T
// minus wAT P is the window's number of C and G.
// ---------------------------------------------------------------------------
namespace {
constexpr int kWeightAT = score::kWeightAT;
constexpr int kWeightCG = score::kWeightCG;
static_assert(kWeightAT > 0 && (kWeightAT & (kWeightAT - 1)) == 0,
              "rho takes pairAT / wAT as exact: wAT must be a power of two");
static_assert(kWeightCG - kWeightAT == 1,
              "the cutoff table and the lane filter count C and G as T - wAT P");
static_assert(score::baseWeight('C') == kWeightCG && score::baseWeight('G') == kWeightCG &&
                  score::baseWeight('A') == kWeightAT && score::baseWeight('T') == kWeightAT &&
                  score::baseWeight('N') == kWeightAT && score::baseWeight('\0') == kWeightAT,
              "the lane codes weigh C and G as wCG and every other byte as wAT");

constexpr std::array<std::uint8_t, 256> makeBaseCodes() {
  std::array<std::uint8_t, 256> t{};
  t['A'] = kBaseA;
  t['C'] = kBaseC;
  t['G'] = kBaseG;
  t['T'] = kBaseT;
  return t;
}
constexpr std::array<std::uint8_t, 256> kBaseCodes = makeBaseCodes();

// Lane code of a template byte without the anchor flag.
inline std::uint8_t baseCode(char c) { return kBaseCodes[static_cast<unsigned char>(c)]; }

// ScanPlan::prefixSum's table: v[(1 << m) | kinds], 16 KB. The terms are
// the score's constants, the same for every plan.
const double* prefixSums() {
  static const std::vector<double> sums = [] {
    constexpr int n = ScanPlan::kPrefixTerms;
    std::vector<double> v(std::size_t{2} << n, 0.0);
    const score::PositionTerms& terms = score::positionTerms();
    const double term[2] = {terms.pairAT, terms.pairCG};
    v[1] = 0.0;
    for (int m = 1; m <= n; ++m)
      for (int kinds = 0; kinds < (1 << m); ++kinds)
        v[static_cast<std::size_t>((1 << m) | kinds)] =
            v[static_cast<std::size_t>((1 << (m - 1)) | (kinds & ((1 << (m - 1)) - 1)))] +
            term[(kinds >> (m - 1)) & 1];
    return v;
  }();
  return sums.data();
}

}  // namespace

ScanPlan::ScanPlan(std::string_view primer, std::int32_t direction, double threshold,
                   AnchorRule rule)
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

  baseSets_.assign((p_ + 63) / 64 * 64 + (p_ == 0 ? 64 : 0), 0);
  std::copy(base_.begin(), base_.end(), baseSets_.begin());

  const score::PositionTerms& terms = score::positionTerms();
  missesAddZero_ = terms.missAT == 0.0 && terms.missCG == 0.0;
  prefix_ = prefixSums();
  terms_[0] = terms.missAT;
  terms_[1] = terms.missCG;
  terms_[2] = terms.pairAT;
  terms_[3] = terms.pairCG;
  // T + M of a window is at most 2 wCG P.
  xlog_.resize(2 * kWeightCG * p_ + 1);
  for (std::size_t k = 0; k < xlog_.size(); ++k) xlog_[k] = score::xLog2x(static_cast<double>(k));

  cutoff_.assign(p_ + 1, 1);
  const bool boundHolds = terms.missAT == 0.0 && terms.missCG == 0.0 && terms.pairAT > 0.0 &&
                          terms.pairCG > 0.0 && std::isfinite(terms.pairAT) &&
                          std::isfinite(terms.pairCG) && p_ <= kMaxPlanPrimer;
  if (boundHolds) {
    const double rho =
        std::max(terms.pairAT / kWeightAT,
                 std::nextafter(terms.pairCG / kWeightCG, std::numeric_limits<double>::infinity()));
    const double f = 1.0 + static_cast<double>(p_ + 64) * 0x1p-50;
    for (std::size_t t = 0; t <= p_; ++t) {
      const int total = static_cast<int>(kWeightAT * p_ + t);
      int c = total + 1;  // no matched weight reaches the threshold
      for (int m = 1; m <= total; ++m) {
        const double d = denominator(total, m);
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
  orderTriples();
  chooseExit();
  if (rule != AnchorRule::Exact && !primer.empty()) {
    char bases[4];
    const int n = anchorBases(anchor_, rule, bases);
    anchorless_ = n == 0;
    anchor_ = n == 0 ? '\0' : bases[0];
    for (int k = 1; k < n; ++k) {
      others_.push_back(*this);
      others_.back().anchor_ = bases[k];
    }
    moreAnchors_ = n != 1;
  }
}

// The lanes add a * (matched weight) + b * (1 for a base other than C or G)
// over the window: F = a M + b (wCG P - T), since T = wAT P + (number of C
// and G).
// A window that can be stored has M >= cutoff(T), so F >= a cutoff(T) +
// b (3P - T) >= K = the minimum of that over T; the lanes pass F >= K
// (saturated at 255, with K clamped to 255, which only passes more). Any
// a, b >= 0 is safe; the pair is chosen so that the line hugs the cutoff
// curve (the cutoff grows with T at a slope near b / a) while K stays below
// the saturation.
void ScanPlan::chooseLaneFilter() {
  struct Line { int a, b; };
  static constexpr Line lines[] = {{1, 0}, {3, 2}, {2, 1}, {5, 3}, {3, 1}, {5, 2}, {8, 5}};
  // A triple table entry adds three positions' addends in one byte (so
  // does a pair table entry, with two).
  static_assert([] {
    for (const Line& l : lines)
      if (3 * (l.a * kWeightCG + l.b) > 255) return false;
    return true;
  }(), "three lane addends must fit in a byte");
  const int p = static_cast<int>(p_);
  Line best{1, 0};
  double bestSpread = -1;
  int bestK = 0;
  for (const Line& l : lines) {
    int lo = std::numeric_limits<int>::max(), hi = std::numeric_limits<int>::min();
    for (int t = 0; t <= p; ++t) {
      const int total = kWeightAT * p + t;
      const int v = l.a * cutoff_[static_cast<std::size_t>(t)] + l.b * (kWeightCG * p - total);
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
      if (c == kBaseA || c == kBaseT) w = kWeightAT;
      if (c == kBaseC || c == kBaseG) w = kWeightCG;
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
  // Triple tables: three positions' addends summed, symbol 4 (any byte but
  // A, C, G and T) taking the addend of lane code 0; exact for every byte.
  const std::uint8_t symbolCode[5] = {kBaseA, kBaseC, kBaseG, kBaseT, 0};
  triples_.assign(128 * tripleCount(), 0);
  for (std::size_t q = 0; q < tripleCount(); ++q)
    for (int x = 0; x < 5; ++x)
      for (int y = 0; y < 5; ++y)
        for (int z = 0; z < 5; ++z) {
          const int sym[3] = {x, y, z};
          int v = 0;
          for (std::size_t d = 0; d < 3; ++d)
            if (3 * q + d < p_) v += lanes_[32 * (3 * q + d) + symbolCode[sym[d]]];
          triples_[128 * q + static_cast<std::size_t>(x + 5 * y + 25 * z)] = static_cast<std::uint8_t>(v);
        }
}

// The order of the triple tables: the one holding the anchor last (an
// anchored window matches there, so its table says least about a window the
// anchor test lets through): position order when the anchor is the last
// base, the reverse when it is the first, so that a kernel knows every
// table's offset from the table count and the direction alone.
void ScanPlan::orderTriples() {
  const std::size_t count = tripleCount();
  tripleReversed_ = count > 1 && anchorOffset_ / 3 == 0;
  std::vector<std::uint8_t> natural = triples_;
  tripleOffsets_.resize(count);
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t q = tripleReversed_ ? count - 1 - k : k;
    std::copy_n(natural.begin() + 128 * static_cast<std::ptrdiff_t>(q), 128,
                triples_.begin() + 128 * static_cast<std::ptrdiff_t>(k));
    tripleOffsets_[k] = static_cast<std::uint32_t>(3 * q);
  }
  // The same tables for codes of bases alone: entry x + 4y + 16z is the
  // entry x + 5y + 25z, so either lookup adds the same to a window.
  baseTriples_.assign(64 * count, 0);
  for (std::size_t k = 0; k < count; ++k)
    for (int x = 0; x < 4; ++x)
      for (int y = 0; y < 4; ++y)
        for (int z = 0; z < 4; ++z)
          baseTriples_[64 * k + static_cast<std::size_t>(x + 4 * y + 16 * z)] =
              triples_[128 * k + static_cast<std::size_t>(x + 5 * y + 25 * z)];
  tripleMax_.resize(count);
  for (std::size_t k = 0; k < count; ++k)
    tripleMax_[k] = *std::max_element(triples_.begin() + 128 * static_cast<std::ptrdiff_t>(k),
                                      triples_.begin() + 128 * static_cast<std::ptrdiff_t>(k) + 125);
}

int ScanPlan::exitBar(std::size_t h) const {
  int rest = 0;
  for (std::size_t k = h; k < tripleCount(); ++k) rest += tripleMax_[k];
  return laneMin_ - rest;
}

std::vector<double> ScanPlan::passChances(std::size_t upTo) const {
  const std::size_t tables = tripleCount();
  std::vector<double> out(tables + 1, 1.0);
  upTo = std::min(upTo, tables);
  // A partial sum after h tables reaches the bar exactly when its deficit
  // (the sum of each table's largest entry less the entry taken) is at most
  // slack = (all tables' largest entries) - laneMin, whatever h: the
  // deficit only grows, so its distribution is kept for 0 .. slack alone.
  // Saturation changes no verdict (the bar is at most 255). A table's
  // largest entry is the sum of its positions' largest addends (a byte
  // other than A, C, G and T adds no more than a mismatched A or T), so the
  // deficit is convolved position by position: four bases, each a quarter.
  int slack = -static_cast<int>(laneMin_);
  for (std::size_t k = 0; k < tables; ++k) slack += tripleMax_[k];
  if (slack < 0 || upTo == 0 || exitBar(upTo) <= 0) return out;  // no bar above 0 up to there
  std::vector<double> dist(static_cast<std::size_t>(slack) + 1, 0.0), next(dist.size());
  dist[0] = 1.0;
  const std::uint8_t oneHot[4] = {kBaseA, kBaseC, kBaseG, kBaseT};
  for (std::size_t k = 0; k < upTo; ++k) {
    for (std::size_t j = tripleOffsets_[k]; j < std::min<std::size_t>(tripleOffsets_[k] + 3, p_); ++j) {
      int add[4], largest = 0;
      for (int x = 0; x < 4; ++x) {
        add[x] = lanes_[32 * j + oneHot[x]];
        largest = std::max(largest, add[x]);
      }
      std::fill(next.begin(), next.end(), 0.0);
      for (int x = 0; x < 4; ++x) {
        const std::size_t d = static_cast<std::size_t>(largest - add[x]);
        for (std::size_t v = 0; v + d < dist.size(); ++v) next[v + d] += 0.25 * dist[v];
      }
      dist.swap(next);
    }
    if (exitBar(k + 1) <= 0) continue;
    double pass = 0.0;
    for (double x : dist) pass += x;
    out[k + 1] = pass;
  }
  return out;
}

// The way out pays where, after h tables, a run's anchored windows are all
// below the bar often enough to save more lookups than it costs. Model: a
// run is 64 windows, a quarter of them anchored (uniform bases); a table's
// lookups cost 1 per run, the test and the partial sums' store
// kExitTestCost, a run left for the second pass kRunLeftCost more than its
// tables (it is scanned alone, after a bit search). The h of least
// expected cost wins if it beats adding every table. The costs are measured
// on an AVX-512 VBMI processor (one table lookup per run is about two
// cycles): with them, 18- to 25-mers at threshold 0.8 take no way out (it
// would cost more than the one or two tables it saves), 32-mers at 0.8 and
// most primers at 0.9 do (about 15 % less scan time).
void ScanPlan::chooseExit() {
  constexpr double kRunWindows = 64, kAnchoredShare = 0.25, kExitTestCost = 1.5, kRunLeftCost = 8;
  static_assert(kExitTestCost >= 1, "the way out after all tables but one never pays");
  exitAfter_ = 0;
  exitMin_ = 0;
  const std::size_t count = tripleCount();
  double best = static_cast<double>(count);
  // h + kExitTestCost >= count - 1 cannot win.
  const std::size_t last = count > 2 ? count - 2 : 0;
  const std::vector<double> chances = passChances(last);
  for (std::size_t h = 1; h <= last; ++h) {
    if (exitBar(h) <= 0) continue;
    const double q = chances[h];
    const double left = 1.0 - std::pow(1.0 - kAnchoredShare * q, kRunWindows);
    const double cost =
        static_cast<double>(h) + kExitTestCost + left * (static_cast<double>(count - h) + kRunLeftCost);
    if (cost < best) {
      best = cost;
      exitAfter_ = h;
    }
  }
  // TAVO_SCAN_EXIT=off scans every table; =d takes the way out before the
  // last d tables (for measuring the choice). The candidates do not change.
  static const long forced = [] {
    const char* v = std::getenv("TAVO_SCAN_EXIT");
    if (!v) return -1L;
    return std::strcmp(v, "off") == 0 ? 0L : std::max(0L, std::atol(v));
  }();
  if (forced == 0) exitAfter_ = 0;
  if (forced > 0) exitAfter_ = count - std::min<std::size_t>(static_cast<std::size_t>(forced), count);
  setExitAfter(exitAfter_);
}

void ScanPlan::setExitAfter(std::size_t h) {
  const int bar = h == 0 || h >= tripleCount() ? 0 : exitBar(h);
  exitAfter_ = bar > 0 ? h : 0;
  exitMin_ = static_cast<std::uint8_t>(std::max(bar, 0));
  for (ScanPlan& other : others_) other.setExitAfter(h);
}

bool ScanPlan::scoreWindow(const char* window, double& score) const {
  // Branch-free: the pair/miss and A-T/C-G kind of each position is data,
  // not a jump to predict.
  int total = 0, matched = 0;
  for (std::size_t j = 0; j < p_; ++j) {
    const std::uint8_t code = baseCode(window[j]);
    const int cg = (code & (kBaseC | kBaseG)) != 0;
    const int pairs = (code & base_[j]) != 0;
    const int w = kWeightAT + cg * (kWeightCG - kWeightAT);
    total += w;
    matched += pairs * w;
  }
  if (matched < cutoff_[static_cast<std::size_t>(total) - kWeightAT * p_]) return false;
  // The literal arithmetic: every position's term in position order, then
  // the denominator of (T, M).
  double numerator = 0.0;
  for (std::size_t j = 0; j < p_; ++j) {
    const std::uint8_t code = baseCode(window[j]);
    const int cg = (code & (kBaseC | kBaseG)) != 0;
    const int pairs = (code & base_[j]) != 0;
    numerator += terms_[2 * pairs + cg];
  }
  score = numerator / denominator(total, matched);
  return score >= threshold_;
}

int ScanPlan::cutoff(int totalWeight) const {
  return cutoff_[static_cast<std::size_t>(totalWeight) - kWeightAT * p_];
}

}  // namespace sitescan
