// The site search's fast path: a vector prefilter on the matched weight of
// every window, and the exact score for the few windows that pass it.
//
// A site is stored when bindingScore(primer, window) >= threshold. That score
// is numerator / D, where D depends on the weight sums (T, M) alone and the
// numerator is the position-order sum of per-position terms. T and M are
// sums of small integers and exact however they are computed; the numerator's
// rounding depends on the order of the paired A/T and C/G positions, so it is
// never predicted from (T, M): every window that could reach the threshold
// gets the literal arithmetic, position by position, and only windows proven
// to stay below it are skipped. The proof is in site_scan.cpp, at ScanPlan.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/control.h"
#include "engine/sites.h"

namespace sitescan {

// Code of a template byte in the vector lanes: one bit per base (A 1, C 2,
// G 4, T 8), 0 for every other byte, plus kAnchorFlag where the byte is the
// search's anchor character (exact identity, whatever the byte).
inline constexpr std::uint8_t kAnchorFlag = 0x10;

// Implementations of the window kernel; all give the same masks.
enum class Kernel { Portable, Ssse3, Avx2 };

// Kernels this processor can run, the portable one first.
std::vector<Kernel> availableKernels();
// The fastest available one (chosen once, at first use).
Kernel bestKernel();
const char* kernelName(Kernel k);

// The constants of one search: per-position lookup tables, the weight-sum
// cutoffs and x log2 x for every weight sum.
class ScanPlan {
 public:
  ScanPlan(std::string_view primer, std::int32_t direction, double threshold);

  std::size_t primerLength() const { return p_; }
  std::size_t anchorOffset() const { return anchorOffset_; }
  char anchor() const { return anchor_; }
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

  // The exact test of one window, with the score bindingScore gives.
  bool scoreWindow(const char* window, double& score) const;

  // Smallest matched weight that is not rejected for total weight T (for tests).
  int cutoff(int totalWeight) const { return cutoff_[static_cast<std::size_t>(totalWeight) - 2 * p_]; }

 private:
  void chooseLaneFilter();

  std::size_t p_;
  std::size_t anchorOffset_;
  char anchor_;
  double threshold_;
  std::uint8_t laneMin_ = 1;
  int laneA_ = 1, laneB_ = 0;
  std::vector<std::uint8_t> base_;     // per primer position: base set it pairs with
  std::vector<std::uint8_t> lanes_;    // 32 bytes per primer position
  std::vector<std::uint8_t> pairs_;    // 32 bytes per pair of positions
  std::vector<int> cutoff_;            // by T - 2P
  std::vector<double> xlog_;           // xLog2x(k) for k = 0 .. 6P
  double pairAT_ = 0, pairCG_ = 0, missAT_ = 0, missCG_ = 0;
};

// Pair codes: byte k is x(k) + 4 x(k+1) with x the base's two-bit code, plus
// kAnchorFlag; needs n + 1 readable bytes. Returns false (codes unusable)
// when a byte of the first n + 1 is none of A, C, G and T.
bool encodePairCodes(Kernel k, const char* bytes, std::size_t n, char anchor, std::uint8_t* codes);
// scanGroups on pair codes with the pair tables.
void scanPairGroups(Kernel k, const ScanPlan& plan, const std::uint8_t* codes, std::size_t groups,
                    std::uint32_t* anchored, std::uint32_t* candidates);

// Encodes n template bytes into lane codes (see kAnchorFlag).
void encodeCodes(Kernel k, const char* bytes, std::size_t n, char anchor, std::uint8_t* codes);

// For groups of 32 consecutive windows whose codes start at codes (at least
// 32 * groups + P - 1 readable codes): bit l of anchored[g] is set when
// window 32g+l passes the anchor test, and of candidates[g] when it also has
// a saturated lane sum >= plan.laneMin().
void scanGroups(Kernel k, const ScanPlan& plan, const std::uint8_t* codes, std::size_t groups,
                std::uint32_t* anchored, std::uint32_t* candidates);

// Appends the sites of the windows starting at firstWindow .. endWindow - 1
// (a sub-range of 0 .. N - P) in ascending order, with one event point per
// anchored window and the stop test after every event. Returns false when
// it stopped. The first overload picks the kernel.
bool findSites(std::vector<BindingSite>& out, std::string_view templateSequence,
               std::int32_t templateNumber, std::int32_t direction, std::string_view primer,
               double threshold, std::int32_t primerNumber, RunControl* control,
               std::int64_t firstWindow, std::int64_t endWindow);
bool findSites(Kernel kernel, std::vector<BindingSite>& out, std::string_view templateSequence,
               std::int32_t templateNumber, std::int32_t direction, std::string_view primer,
               double threshold, std::int32_t primerNumber, RunControl* control,
               std::int64_t firstWindow, std::int64_t endWindow);

// Whether a search of that many windows with a primer of length p builds a
// plan (otherwise the literal loop scores every anchored window).
bool usesPlan(std::size_t p, std::int64_t windows);

// The same with a plan built once and shared (for instance by the chunks of
// one search on several threads); plan must be ScanPlan(primer, direction,
// threshold) of this search.
bool findSites(Kernel kernel, const ScanPlan& plan, std::vector<BindingSite>& out,
               std::string_view templateSequence, std::int32_t templateNumber,
               std::int32_t direction, std::string_view primer, std::int32_t primerNumber,
               RunControl* control, std::int64_t firstWindow, std::int64_t endWindow);

}  // namespace sitescan
