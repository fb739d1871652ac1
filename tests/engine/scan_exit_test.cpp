// The triple scan's early way out: after h tables a run whose anchored
// windows are all below the bar skips the other tables. The bar is an upper
// bound, so the masks must stay those of the one-position scan for every h,
// also for windows whose lane sum is exactly laneMin with the partial sum
// exactly at the bar (the other tables at their largest entries).
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "engine/alphabet.h"
#include "engine/scan_kernels.h"
#include "engine/scan_plan.h"

namespace {

using sitescan::Kernel;
using sitescan::ScanPlan;

std::vector<Kernel> tripleKernels() {
  std::vector<Kernel> out;
  for (Kernel k : sitescan::availableKernels())
    if (sitescan::kernelOps(k).scanTriples) out.push_back(k);
  return out;
}

std::string randomText(std::mt19937& rng, std::size_t n, const std::string& letters) {
  std::string s(n, ' ');
  for (char& c : s) c = letters[rng() % letters.size()];
  return s;
}

// The largest entry of table k (codes 0..124).
int tableMax(const ScanPlan& plan, std::size_t k) {
  const std::uint8_t* t = plan.tripleTables() + 128 * k;
  return *std::max_element(t, t + 125);
}

// laneMin less what the tables from h on can add at most.
int barAfter(const ScanPlan& plan, std::size_t h) {
  int rest = 0;
  for (std::size_t k = h; k < plan.tripleCount(); ++k) rest += tableMax(plan, k);
  return plan.laneMin() - rest;
}

const char kSymbols[] = "ACGTN";

// A window (P bytes) whose first h tables add exactly `partial` and the
// others their largest entries, the anchor byte at its place; empty when
// there is none. Table k's code covers positions offsets[k] .. + 2; a digit
// for a position from P on is left 0 (it adds nothing).
std::string edgeWindow(const ScanPlan& plan, std::size_t h, int partial) {
  const std::size_t p = plan.primerLength(), count = plan.tripleCount();
  std::string w(p, 'N');
  auto fits = [&](std::size_t k, int code) {
    for (std::size_t d = 0, c = static_cast<std::size_t>(code); d < 3; ++d, c /= 5) {
      const std::size_t at = plan.tripleOffsets()[k] + d;
      if (at >= p && c % 5 != 0) return false;
      if (at == plan.anchorOffset() && kSymbols[c % 5] != plan.anchor()) return false;
    }
    return true;
  };
  auto write = [&](std::size_t k, int code) {
    for (std::size_t d = 0, c = static_cast<std::size_t>(code); d < 3; ++d, c /= 5)
      if (plan.tripleOffsets()[k] + d < p) w[plan.tripleOffsets()[k] + d] = kSymbols[c % 5];
  };
  for (std::size_t k = h; k < count; ++k) {
    int found = -1;
    for (int code = 0; code < 125 && found < 0; ++code)
      if (fits(k, code) && plan.tripleTables()[128 * k + code] == tableMax(plan, k)) found = code;
    if (found < 0) return {};
    write(k, found);
  }
  // The first h tables: which sums each prefix reaches, then back from the target.
  std::vector<std::vector<int>> via(h + 1, std::vector<int>(256, -2));
  via[0][0] = -1;
  for (std::size_t k = 0; k < h; ++k)
    for (int s = 0; s < 256; ++s) {
      if (via[k][s] == -2) continue;
      for (int code = 0; code < 125; ++code) {
        const int t = s + plan.tripleTables()[128 * k + code];
        if (t < 256 && fits(k, code) && via[k + 1][t] == -2) via[k + 1][t] = code;
      }
    }
  if (partial < 0 || partial > 255 || via[h][partial] == -2) return {};
  for (std::size_t k = h, s = static_cast<std::size_t>(partial); k > 0; --k) {
    const int code = via[k][s];
    write(k - 1, code);
    s -= plan.tripleTables()[128 * (k - 1) + code];
  }
  return w;
}

struct Masks {
  std::vector<std::uint32_t> anchored, candidates;
  std::vector<std::uint64_t> occupied;
};

Masks portableMasks(const ScanPlan& plan, const std::string& bytes, std::size_t windows) {
  const std::size_t groups = (windows + 31) / 32;
  std::vector<std::uint8_t> codes(32 * groups + plan.primerLength() + 64, 0);
  Masks m{std::vector<std::uint32_t>(groups), std::vector<std::uint32_t>(groups), {}};
  sitescan::encodeCodes(Kernel::Portable, bytes.data(), bytes.size(), plan.anchor(), codes.data());
  sitescan::scanGroups(Kernel::Portable, plan, codes.data(), groups, m.anchored.data(), m.candidates.data());
  if (windows % 32) {
    m.anchored.back() &= (1u << (windows % 32)) - 1;
    m.candidates.back() &= (1u << (windows % 32)) - 1;
  }
  return m;
}

Masks tripleMasks(Kernel k, const ScanPlan& plan, const std::string& bytes, std::size_t windows) {
  const sitescan::KernelOps& ops = sitescan::kernelOps(k);
  const std::size_t groups = (windows + 31) / 32;
  std::vector<std::uint8_t> codes(64 * ((windows + 63) / 64) + 3 * plan.tripleCount() + 64, 0xEE);
  ops.encodeTriples(bytes.data(), bytes.size(), codes.data());
  Masks m{std::vector<std::uint32_t>(groups), std::vector<std::uint32_t>(groups),
          std::vector<std::uint64_t>((groups + 63) / 64, ~0ull)};
  ops.scanTriples(plan, codes.data(), bytes.data(), windows, m.anchored.data(), m.candidates.data(),
                  m.occupied.data());
  return m;
}

// The same by the scan of base triple codes, where the kernel has it and
// the bytes are all bases; false otherwise.
bool baseTripleMasks(Kernel k, const ScanPlan& plan, const std::string& bytes, std::size_t windows, Masks& m) {
  const sitescan::KernelOps& ops = sitescan::kernelOps(k);
  if (!ops.scanBaseTriples) return false;
  const std::size_t groups = (windows + 31) / 32;
  std::vector<std::uint8_t> codes(64 * ((windows + 63) / 64) + 3 * plan.tripleCount() + 64, 0xEE);
  if (!ops.encodeBaseTriples(bytes.data(), bytes.size(), codes.data())) return false;
  m = {std::vector<std::uint32_t>(groups), std::vector<std::uint32_t>(groups),
       std::vector<std::uint64_t>((groups + 63) / 64, ~0ull)};
  ops.scanBaseTriples(plan, codes.data(), bytes.data(), windows, m.anchored.data(), m.candidates.data(),
                      m.occupied.data());
  return true;
}

void expectSameMasks(const Masks& want, const Masks& got, const std::string& what) {
  EXPECT_EQ(got.anchored, want.anchored) << what;
  EXPECT_EQ(got.candidates, want.candidates) << what;
  for (std::size_t g = 0; g < want.candidates.size(); ++g)
    EXPECT_EQ((got.occupied[g / 64] >> (g % 64)) & 1, want.candidates[g] != 0 ? 1u : 0u)
        << what << " group " << g;
}

bool candidateAt(const Masks& m, std::size_t w) { return (m.candidates[w / 32] >> (w % 32)) & 1; }

// Primers of 5 to 9 triples (tables held in registers) and more (read
// from memory), exact and degenerate, with their 3' base an exact one
// (the edge windows need the anchor byte at a largest entry).
const std::vector<std::string> kPrimers = {
    "ACGTTGCATGCAA",                             // 13: 5 tables
    "AGAGTTTGATCMTGGCTCAG",                      // 20: 7 tables, degenerate
    "GGTTACCTTGTTACGACTT",                       // 19: the last table one position
    "RYKMSWBDHVNACGTACGTAG",                     // 21: degenerate all over
    "CAGCCGCTGACGCTGCTGTACGATC",                 // 25: 9 tables
    "GCTGGCATAATTGCCCCTTCCGCTCAGT",              // 28: 10 tables, read from memory
    "ATGGTTTTCCACCACATGCACCNNGGTACCATGCA",       // 35: 12 tables, N inside
};

// For every primer, direction, threshold and h: the way out's bar is laneMin
// less the largest the other tables add, taken only where it is above 0;
// thresholds whose bar sits just at 0 and just above are among them.
TEST(ScanExit, BarIsLaneMinLessTheLargestTheOtherTablesAdd) {
  int nearZero = 0;
  for (const std::string& primer : kPrimers)
    for (std::int32_t direction : {Upstream, Downstream})
      for (int t = 40; t <= 98; t += 2) {
        ScanPlan plan(primer, direction, t / 100.0);
        const std::size_t count = plan.tripleCount();
        // The order is a permutation of the triples, the anchor's last.
        std::vector<std::uint32_t> offsets(plan.tripleOffsets(), plan.tripleOffsets() + count);
        EXPECT_EQ(offsets.back(), plan.anchorOffset() / 3 * 3) << primer;
        std::sort(offsets.begin(), offsets.end());
        for (std::size_t k = 0; k < count; ++k) ASSERT_EQ(offsets[k], 3 * k) << primer;
        for (std::size_t h = 1; h < count; ++h) {
          const int bar = barAfter(plan, h);
          nearZero += bar >= -1 && bar <= 2;
          plan.setExitAfter(h);
          const std::string what = primer + " threshold " + std::to_string(t) + " h " + std::to_string(h);
          if (bar > 0) {
            EXPECT_EQ(plan.exitAfter(), h) << what;
            EXPECT_EQ(plan.exitMin(), bar) << what;
          } else {
            EXPECT_EQ(plan.exitAfter(), 0u) << what;
          }
        }
        plan.setExitAfter(0);
        EXPECT_EQ(plan.exitAfter(), 0u);
      }
  EXPECT_GT(nearZero, 20) << "the thresholds should put the bar near 0 for some h";
}

// Windows at the edge (lane sum exactly laneMin, partial sum exactly at the
// bar) and one short of it, planted at the first and last window of a run
// and of a step of four runs, and in the last, partial run; the masks of
// every h are those of the portable scan, and the edge windows are
// candidates.
TEST(ScanExit, EdgeWindowsKeepTheirCandidateBitForEveryWayOut) {
  const std::vector<Kernel> kernels = tripleKernels();
  if (kernels.empty())
    GTEST_SKIP() << "this processor has no AVX-512 VBMI (vpermb, vpermi2b): no kernel with the "
                    "triple scan runs here";
  std::mt19937 rng(7);
  int edges = 0, baseEdges = 0;
  for (const std::string& primer : kPrimers)
    for (std::int32_t direction : {Upstream, Downstream})
      for (double threshold : {0.6, 0.8, 0.9, 0.95}) {
        ScanPlan plan(primer, direction, threshold);
        const std::size_t p = plan.primerLength();
        for (std::size_t h = 0; h < plan.tripleCount(); ++h) {
          plan.setExitAfter(h);
          // 40 runs: ten steps of four, then a partial run of 37 windows.
          const std::size_t windows = 64 * 40 + 37;
          std::string bytes = randomText(rng, windows + p - 1, "ACGT");
          const int bar = h == 0 ? 0 : barAfter(plan, h);
          std::vector<std::size_t> planted;
          // Where, and whether one below the bar. The last window of a step
          // and the first of the next overlap: one of them per h.
          const struct { std::size_t at; bool below; } plants[] = {
              {0, false}, {63, true}, {h % 2 ? std::size_t{64 * 4 - 1} : std::size_t{64 * 4}, false}, {64 * 9 + 5, true},
              {64 * 40, false}, {64 * 40 + 36, false}};
          for (const auto& plant : plants) {
            const std::string w = h == 0 ? std::string() : edgeWindow(plan, h, bar - (plant.below ? 1 : 0));
            if (w.empty()) continue;
            bytes.replace(plant.at, p, w);
            if (!plant.below) planted.push_back(plant.at);
          }
          const Masks want = portableMasks(plan, bytes, windows);
          for (std::size_t w : planted) {
            EXPECT_TRUE(candidateAt(want, w)) << primer << " h " << h << " window " << w;
            ++edges;
          }
          for (Kernel k : kernels) {
            const std::string what = std::string(sitescan::kernelName(k)) + " primer " + primer +
                                     " threshold " + std::to_string(threshold) + " h " + std::to_string(h);
            expectSameMasks(want, tripleMasks(k, plan, bytes, windows), what);
            Masks bases;
            if (baseTripleMasks(k, plan, bytes, windows, bases)) {
              expectSameMasks(want, bases, what + " (base triple codes)");
              baseEdges += static_cast<int>(planted.size());
            }
          }
        }
      }
  EXPECT_GT(edges, 100) << "too few edge windows were planted";
  const bool baseScan = std::any_of(kernels.begin(), kernels.end(),
                                    [](Kernel k) { return sitescan::kernelOps(k).scanBaseTriples != nullptr; });
  if (baseScan) EXPECT_GT(baseEdges, 30) << "too few edge windows of bases alone for the base triple scan";
}

}  // namespace
