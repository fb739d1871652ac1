// The constants of one fast search: the lane tables of the vector prefilter
// and the proven rejection bound behind them.
//
// A site is stored when bindingScore(primer, window) >= threshold. That score
// is numerator / D, where D depends on the weight sums (T, M) alone and the
// numerator is the position-order sum of per-position terms. T and M are
// sums of small integers and exact however they are computed; the numerator's
// rounding depends on the order of the paired A/T and C/G positions, so it is
// never predicted from (T, M): every window that could reach the threshold
// gets the literal arithmetic, position by position, and only windows proven
// to stay below it are skipped. The proof is in scan_plan.cpp, at ScanPlan.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/score.h"
#include "engine/search_job.h"

namespace sitescan {

// Code of a template byte in the vector lanes: one bit per base (A 1, C 2,
// G 4, T 8), 0 for every other byte, plus kAnchorFlag where the byte is the
// search's anchor character (exact identity, whatever the byte).
inline constexpr std::uint8_t kBaseA = 1, kBaseC = 2, kBaseG = 4, kBaseT = 8;
inline constexpr std::uint8_t kAnchorFlag = 0x10;

// Above this primer length the plan's cutoff table (about 2.5 P^2 bound
// evaluations) is not worth building; such searches take the literal loop.
inline constexpr std::size_t kMaxPlanPrimer = 4096;

// Whether a search of that many windows with a primer of length p builds a
// plan (otherwise the literal loop scores every anchored window).
bool usesPlan(std::size_t p, std::int64_t windows);

// The constants of one search: per-position lookup tables, the weight-sum
// cutoffs and x log2 x for every weight sum.
class ScanPlan {
 public:
  // rule: which template bytes the anchor is taken on (anchorBases). The
  // plan's own anchor() is the first of them; each further one has a plan
  // of its own in otherAnchors() with the same tables, and a search ORs the
  // masks of all of them (their anchored windows are disjoint: a window has
  // one byte at the anchor). None at all: anchorless() and no window is
  // anchored.
  ScanPlan(std::string_view primer, std::int32_t direction, double threshold,
           AnchorRule rule = AnchorRule::Exact);

  std::size_t primerLength() const { return p_; }
  std::size_t anchorOffset() const { return anchorOffset_; }
  char anchor() const { return anchor_; }
  const std::vector<ScanPlan>& otherAnchors() const { return others_; }
  bool anchorless() const { return anchorless_; }
  // Whether a search needs more than the scan of anchor(): other anchor
  // bases, or none at all.
  bool moreAnchors() const { return moreAnchors_; }
  // The lanes' filter: each lane adds, per position, a * (matched weight) +
  // b * (1 when the template base is not C or G), saturating at 255; a
  // window whose sum is below laneMin() cannot be stored.
  std::uint8_t laneMin() const { return laneMin_; }
  int laneA() const { return laneA_; }
  int laneB() const { return laneB_; }
  // 32 bytes per primer position: for a lane code c (0..15), that position's
  // addend, twice over (for the two halves of a 256-bit shuffle).
  const std::uint8_t* laneTables() const { return lanes_.data(); }
  // The same for two positions at once, for stretches of A, C, G and T only:
  // 32 bytes per pair of positions (j, j+1), j = 0, 2, 4, ..., indexed by
  // pair code x + 4y of the two bases (A 0, C 1, G 2, T 3); for an odd
  // length the last table adds position P-1 alone.
  const std::uint8_t* pairTables() const { return pairs_.data(); }
  std::size_t pairCount() const { return (p_ + 1) / 2; }
  // The same for three positions at once, over any bytes: 128 bytes per
  // triple of positions (j, j+1, j+2), j = 0, 3, 6, ..., indexed by triple
  // code x + 5y + 25z of the three bytes (A 0, C 1, G 2, T 3, any other
  // byte 4; entries 125-127 are 0); positions from P on add nothing. The
  // tables stand in the order a scan adds them (saturated sums of
  // non-negative addends do not depend on it): table k covers positions
  // tripleOffsets()[k] .. + 2, so its codes start tripleOffsets()[k] codes
  // after a window's first.
  const std::uint8_t* tripleTables() const { return triples_.data(); }
  // The triple tables for stretches of A, C, G and T only: 64 bytes per
  // table, in the same order, indexed by x + 4y + 16z (A 0, C 1, G 2, T 3);
  // each entry is that of the same three bases in tripleTables().
  const std::uint8_t* baseTripleTables() const { return baseTriples_.data(); }
  const std::uint32_t* tripleOffsets() const { return tripleOffsets_.data(); }
  // Whether the order is the reverse of position order (table k covers
  // triple tripleCount() - 1 - k); otherwise it is position order.
  bool triplesReversed() const { return tripleReversed_; }
  std::size_t tripleCount() const { return (p_ + 2) / 3; }
  // The scan's early way out: once the first exitAfter() tables are added,
  // the others add at most laneMin() - exitMin() to any window, so a window
  // whose partial sum is below exitMin() has no candidate bit; a run of 64
  // windows whose anchored ones are all below it skips the other tables.
  // 0: the scan adds every table (the bound would cut too seldom to pay).
  // Chosen per plan from the chance of a random window to pass the bar
  // (chooseExit in scan_plan.cpp); TAVO_SCAN_EXIT=off (or =d: before the
  // last d tables) overrides it, for measuring.
  std::size_t exitAfter() const { return exitAfter_; }
  std::uint8_t exitMin() const { return exitMin_; }
  // The way out after h tables (0: none), for tests and benchmarks; the
  // other anchors' plans take it too. The candidates do not change.
  void setExitAfter(std::size_t h);

  // The exact test of one window, with the score bindingScore gives.
  bool scoreWindow(const char* window, double& score) const;

  // Smallest matched weight that is not rejected for total weight T (for tests).
  int cutoff(int totalWeight) const;

  // The parts of scoreWindow, for kernels that count a window's weight sums
  // themselves. Per primer position, the lane code bits of the bases it
  // pairs with, padded with 0 to a multiple of 64 bytes.
  const std::uint8_t* baseSets() const { return baseSets_.data(); }
  // Whether a window with weight sums (T, M) escapes the rejection bound.
  bool mayReach(int total, int matched) const {
    return matched >= cutoff_[static_cast<std::size_t>(total) - score::kWeightAT * p_];
  }
  // Whether the unpaired positions' terms are +0 or -0, so that adding only
  // the paired positions' terms in position order gives every partial sum of
  // the literal one (x + 0 = x for the non-negative partial sums).
  bool missesAddZero() const { return missesAddZero_; }
  double pairTerm(bool cg) const { return terms_[2 + (cg ? 1 : 0)]; }
  // The numerator's first terms at once (with missesAddZero()): the
  // position-order sum (0 + t_0) + t_1 + ... + t_{m-1} of the first
  // m <= kPrefixTerms paired positions' terms, bit j of kinds telling
  // whether t_j is pairCG (else pairAT); a table made once with the very
  // additions it replaces, so the same bits.
  static constexpr int kPrefixTerms = 10;
  double prefixSum(int m, std::uint64_t kinds) const {
    return prefix_[(std::uint64_t{1} << m) | (kinds & ((std::uint64_t{1} << m) - 1))];
  }
  // The stored test of a window's numerator: the score and whether it
  // reaches the threshold.
  bool finish(double numerator, int total, int matched, double& score) const {
    score = numerator / denominator(total, matched);
    return score >= threshold_;
  }

 private:
  void chooseLaneFilter();
  void orderTriples();
  void chooseExit();
  // laneMin() less the largest the tables from h on can add (0 or less:
  // no window is cut after h tables).
  int exitBar(std::size_t h) const;
  // For every h from 0 to tripleCount(): the chance that a random window of
  // uniform bases has a partial sum after the first h tables at or above
  // the bar (1 where there is none, and from upTo + 1 on).
  std::vector<double> passChances(std::size_t upTo) const;
  // (L(T+M) - L(T)) - L(M) from the table of L(k) = xLog2x(k).
  double denominator(int total, int matched) const {
    return score::entropyTerm(xlog_[static_cast<std::size_t>(total + matched)],
                              xlog_[static_cast<std::size_t>(total)],
                              xlog_[static_cast<std::size_t>(matched)]);
  }

  std::size_t p_;
  std::size_t anchorOffset_;
  char anchor_;
  bool anchorless_ = false;
  bool moreAnchors_ = false;
  std::vector<ScanPlan> others_;  // the same plan on the other anchor bases
  double threshold_;
  std::uint8_t laneMin_ = 1;
  int laneA_ = 1, laneB_ = 0;
  std::vector<std::uint8_t> base_;     // per primer position: base set it pairs with
  std::vector<std::uint8_t> baseSets_; // base_ padded with 0 to a multiple of 64
  bool missesAddZero_ = false;
  std::vector<std::uint8_t> lanes_;    // 32 bytes per primer position
  std::vector<std::uint8_t> pairs_;    // 32 bytes per pair of positions
  std::vector<std::uint8_t> triples_;  // 128 bytes per triple of positions, in scan order
  std::vector<std::uint8_t> baseTriples_;  // 64 bytes per triple, the bases' entries of triples_
  std::vector<std::uint32_t> tripleOffsets_;  // first position of each, in scan order
  std::vector<int> tripleMax_;                // largest entry of each, in scan order
  bool tripleReversed_ = false;
  std::size_t exitAfter_ = 0;
  std::uint8_t exitMin_ = 0;
  std::vector<int> cutoff_;            // by T - (lowest T of a window)
  std::vector<double> xlog_;           // xLog2x(k) for k = 0 .. highest T + M
  double terms_[4] = {};               // missAT, missCG, pairAT, pairCG (score.h)
  const double* prefix_ = nullptr;     // 2 << kPrefixTerms sums, shared by every plan
};

}  // namespace sitescan
