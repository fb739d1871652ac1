// The vector site search against the literal reference: every kernel this
// processor runs must give the same sites (window, score bits, order) and
// the same event points and stops as the literal loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "engine/alphabet.h"
#include "engine/control.h"
#include "engine/site_scan.h"
#include "engine/sites.h"
#include "tests/reference/literal_engine.h"

namespace {

using sitescan::Kernel;

std::string randomText(std::mt19937& rng, std::size_t n, const std::string& letters) {
  std::uniform_int_distribution<std::size_t> pick(0, letters.size() - 1);
  std::string s(n, ' ');
  for (char& c : s) c = letters[pick(rng)];
  return s;
}

// Copies of a primer with a few random changes, planted in the template so
// that windows near every threshold occur.
void plant(std::mt19937& rng, std::string& templ, const std::string& primer, int copies) {
  if (templ.size() < primer.size()) return;
  for (int c = 0; c < copies; ++c) {
    std::string copy = primer;
    const int changes = static_cast<int>(rng() % (primer.size() / 2 + 1));
    for (int k = 0; k < changes; ++k) copy[rng() % copy.size()] = "ACGTN"[rng() % 5];
    for (char& ch : copy) {  // degenerate codes become one of their bases
      if (ch == 'A' || ch == 'C' || ch == 'G' || ch == 'T' || ch == 'N') continue;
      for (char b : std::string("ACGT"))
        if (basesCompatible(ch, b)) {
          ch = b;
          break;
        }
    }
    const std::size_t at = rng() % (templ.size() - copy.size() + 1);
    templ.replace(at, copy.size(), copy);
  }
}

std::vector<BindingSite> literalSites(const std::string& templ, std::int32_t direction,
                                      const std::string& primer, double threshold,
                                      literal::SiteList& keep,
                                      AnchorRule rule = AnchorRule::Exact) {
  literal::searchBindingSites(keep, templ, 3, direction, primer, threshold, 2, nullptr, {}, rule);
  return literal::toEngine(keep);
}

void expectSame(const std::vector<BindingSite>& fast, const std::vector<BindingSite>& slow,
                const std::string& what) {
  ASSERT_EQ(fast.size(), slow.size()) << what;
  for (std::size_t i = 0; i < fast.size(); ++i)
    ASSERT_TRUE(literal::sameSite(fast[i], slow[i]))
        << what << " at " << i << ": " << literal::describe(fast[i]) << " vs "
        << literal::describe(slow[i]);
}

// One search by every kernel, compared with the literal one.
void compareAllKernels(const std::string& templ, std::int32_t direction, const std::string& primer,
                       double threshold, const std::string& what,
                       const std::vector<BindingSite>* literalResult = nullptr,
                       AnchorRule rule = AnchorRule::Exact) {
  literal::SiteList keep;
  const std::vector<BindingSite> slow =
      literalResult ? *literalResult : literalSites(templ, direction, primer, threshold, keep, rule);
  for (Kernel k : sitescan::availableKernels()) {
    std::vector<BindingSite> fast;
    sitescan::findSites(k, {templ, 3, direction, primer, threshold, 2, rule}, fast, nullptr, 0,
                        static_cast<std::int64_t>(templ.size()));
    expectSame(fast, slow, what + " kernel " + sitescan::kernelName(k));
  }
}

// Scores that occur among the anchored windows: thresholds exactly on them.
std::vector<double> occurringScores(const std::string& templ, std::int32_t direction,
                                    const std::string& primer, std::mt19937& rng, int count) {
  literal::SiteList all;
  literal::searchBindingSites(all, templ, 1, direction, primer, 0.0, 1);
  std::vector<double> scores;
  for (const literal::SiteRecord& r : all.records) scores.push_back(r.score);
  std::sort(scores.begin(), scores.end());
  std::vector<double> out;
  for (int i = 0; i < count && !scores.empty(); ++i) {
    // Mostly from the top, where sites and near misses are.
    const std::size_t n = scores.size();
    const std::size_t at = i % 2 ? n - 1 - rng() % std::min<std::size_t>(n, 50) : rng() % n;
    out.push_back(scores[at]);
  }
  return out;
}

TEST(FastSearch, RandomTemplatesEveryKernel) {
  std::mt19937 rng(20261222);
  const std::string junk = std::string("ACGTACGTACGTACGTNNRYSWKMU-*>0a") + '\x80' + '\xff' + '\t';
  for (int iter = 0; iter < 120; ++iter) {
    const std::size_t p = iter % 10 == 9 ? 60 + rng() % 140 : 3 + rng() % 30;
    const std::string primer = randomText(rng, p, iter % 3 ? "ACGT" : "ACGTACGTRYKMSWBDHVNU");
    std::string templ = randomText(rng, 2000 + rng() % 12000, iter % 4 ? "ACGT" : junk);
    if (iter % 5 == 0)  // a GC-rich stretch
      templ.replace(0, templ.size() / 3, randomText(rng, templ.size() / 3, "GCGCGCAT"));
    plant(rng, templ, primer, 30);
    const std::int32_t direction = iter % 2 ? Upstream : Downstream;
    const std::string searched = direction == Upstream ? primer : reverseComplement(primer);
    std::vector<double> thresholds = {0.0, 1.0, 0.8, 0.5, 0.95, -1.0, 1.5};
    for (double s : occurringScores(templ, direction, searched, rng, 6)) thresholds.push_back(s);
    for (double t : thresholds)
      compareAllKernels(templ, direction, searched, t,
                        "iter " + std::to_string(iter) + " primer " + searched + " threshold " +
                            std::to_string(t));
    // A 3' letter taken on every base its code includes: degenerate ones
    // have several anchor bases, U and the junk none.
    if (iter % 3 == 0) {
      const std::string last = std::string(1, "RYKMSWBDHVNU"[(iter / 3) % 12]);
      const std::string degenerate =
          direction == Upstream ? searched.substr(0, p - 1) + last : last + searched.substr(1);
      for (const std::string& s : {searched, degenerate})
        for (double t : {0.0, 0.7, thresholds.back()})
          compareAllKernels(templ, direction, s, t,
                            "iupac iter " + std::to_string(iter) + " primer " + s + " threshold " +
                                std::to_string(t),
                            nullptr, AnchorRule::Iupac);
    }
  }
}

std::string readExample(const std::string& name) {
  std::ifstream in(std::string(TAVO_EXAMPLES_DIR) + "/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(FastSearch, LambdaGenomeWithRealAndDegeneratePrimers) {
  const TemplateRecord lambda = literal::parseTemplate(readExample("lambda.fa"));
  ASSERT_GT(lambda.sequence.size(), 40000u);
  std::mt19937 rng(5);
  const std::string primers[] = {
      "GCTGGCTGACATTGATGAGTTCGTGTCCGTACAACTGG",  // the example's pair
      "GGTTATCGAAATCAGCCACAGCGCC",
      "AGAGTTTGATCMTGGCTCAG",  // degenerate
      "GGNTACCTTGTTACGACTT",
      "RYKMSWBDHVNACGTU",
      "ACGUACGU",
  };
  for (const std::string& p : primers) {
    for (std::int32_t direction : {Upstream, Downstream}) {
      const std::string searched = direction == Upstream ? p : reverseComplement(p);
      // The literal search at threshold 0 once (its list insert is
      // quadratic); windows are scored independently, so the literal result
      // for a threshold t is exactly the sites of that list with score >= t.
      literal::SiteList all;
      const std::vector<BindingSite> everything = literalSites(lambda.sequence, direction, searched, 0.0, all);
      std::vector<double> thresholds = {0.0, 0.6, 0.8, 1.0};
      // Thresholds exactly on scores that occur, among the best and anywhere.
      std::vector<double> scores;
      for (const BindingSite& site : everything) scores.push_back(site.score);
      std::sort(scores.begin(), scores.end());
      for (int i = 0; i < 6 && !scores.empty(); ++i) {
        const std::size_t n = scores.size();
        thresholds.push_back(scores[i % 2 ? rng() % n : n - 1 - rng() % std::min<std::size_t>(n, 20)]);
      }
      for (double t : thresholds) {
        std::vector<BindingSite> expected;
        for (const BindingSite& site : everything)
          if (site.score >= t) expected.push_back(site);
        compareAllKernels(lambda.sequence, direction, searched, t,
                          "lambda " + searched + " threshold " + std::to_string(t), &expected);
      }
    }
  }
}

// A degenerate 3' letter under the iupac rule anchors on each base its code
// includes; every kernel finds the literal loop's sites on a real genome.
TEST(FastSearch, IupacAnchorOnTheLambdaGenome) {
  const TemplateRecord lambda = literal::parseTemplate(readExample("lambda.fa"));
  for (const std::string& p : {std::string("GGTTATCGAAATCAGCCACAGCGCY"),
                               std::string("GATGAGTTCGTGTCCGTACAACTGN"), std::string("ACGTCAGGAK")})
    for (std::int32_t direction : {Upstream, Downstream}) {
      const std::string searched = direction == Upstream ? p : reverseComplement(p);
      for (double t : {0.6, 0.8}) {
        literal::SiteList keep;
        const std::vector<BindingSite> slow =
            literalSites(lambda.sequence, direction, searched, t, keep, AnchorRule::Iupac);
        literal::SiteList exact;
        EXPECT_LT(literalSites(lambda.sequence, direction, searched, t, exact).size(), slow.size())
            << searched << ": the exact rule finds fewer (none on bases alone)";
        compareAllKernels(lambda.sequence, direction, searched, t,
                          "iupac lambda " + searched + " threshold " + std::to_string(t), &slow,
                          AnchorRule::Iupac);
      }
    }
}

// Event points and stops: the same number of events, the stop after the same
// window, the same sites kept.
class StoppingControl : public RunControl {
 public:
  StoppingControl(int* flag, std::uint32_t interval, int stopAtEvent)
      : RunControl(flag, interval), flag_(flag), stopAt_(stopAtEvent) {}
  int events = 0;

 protected:
  void processPendingEvent() override {
    if (++events == stopAt_) *flag_ = 1;
  }

 private:
  int* flag_;
  int stopAt_;
};

TEST(FastSearch, EventPointsAndStopsMatchTheLiteralLoop) {
  std::mt19937 rng(99);
  std::string templ = randomText(rng, 30000, "ACGTTGCA");
  const std::string primer = "ACGTTGCAAG";
  plant(rng, templ, primer, 200);
  for (std::uint32_t interval : {1u, 3u, 31u, 32u, 33u, 256u}) {
    // Literal: an event per anchored window; the stop test before each window.
    literal::SiteList whole;
    int literalWindows = 0;
    literal::searchBindingSites(whole, templ, 1, Upstream, primer, 0.5, 1, nullptr,
                                [&] { ++literalWindows; });
    for (int stopAt : {0, 1, 2, 7, 40}) {
      int slowFlag = 0, slowPoints = 0, slowEvents = 0;
      literal::SiteList slow;
      literal::searchBindingSites(slow, templ, 1, Upstream, primer, 0.5, 1, &slowFlag, [&] {
        if (++slowPoints % static_cast<int>(interval) == 0 && ++slowEvents == stopAt) slowFlag = 1;
      });
      for (Kernel k : sitescan::availableKernels()) {
        int flag = 0;
        StoppingControl control(&flag, interval, stopAt);
        std::vector<BindingSite> fast;
        const bool finished = sitescan::findSites(k, {templ, 1, Upstream, primer, 0.5, 1}, fast, &control, 0, 1 << 30);
        const std::string what = std::string(sitescan::kernelName(k)) + " interval " +
                                 std::to_string(interval) + " stop at " + std::to_string(stopAt);
        EXPECT_EQ(finished, stopAt == 0 || slowEvents < stopAt) << what;
        EXPECT_EQ(control.events, slowEvents) << what;
        expectSame(fast, literal::toEngine(slow), what);
      }
    }
    if (interval <= 33) {
      EXPECT_GT(literalWindows / static_cast<int>(interval), 40) << "the stops must be reached";
    }
  }
}

TEST(FastSearch, StopFlagAlreadySetExaminesNothing) {
  int flag = 1;
  StoppingControl control(&flag, 1, 0);
  SiteList list;
  searchBindingSites(list, {std::string(5000, 'A'), 1, Upstream, "AAAA", 0.0, 1}, &control);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(control.events, 0);
}

TEST(FastSearch, ChunksConcatenateToTheWholeSearch) {
  std::mt19937 rng(3);
  std::string templ = randomText(rng, 50000, "ACGT");
  const std::string primer = "GATTACAGATTACA";
  plant(rng, templ, primer, 100);
  std::vector<BindingSite> whole;
  sitescan::findSites({templ, 1, Downstream, primer, 0.7, 1}, whole, nullptr, 0, 1 << 30);
  ASSERT_GT(whole.size(), 50u);
  const std::int64_t windows = static_cast<std::int64_t>(templ.size() - primer.size() + 1);
  for (std::int64_t chunk : {1, 31, 4096, 4097, 10000}) {
    std::vector<BindingSite> joined;
    for (std::int64_t a = 0; a < windows; a += chunk)
      sitescan::findSites({templ, 1, Downstream, primer, 0.7, 1}, joined, nullptr, a, a + chunk);
    expectSame(joined, whole, "chunk " + std::to_string(chunk));
  }
}

TEST(FastSearch, PlanNeverRejectsAWindowThatReachesTheThreshold) {
  // The cutoff for every (T, M) against the literal arithmetic of windows
  // with that (T, M) in many orders: all C/G pairs first, last, alternating.
  std::mt19937 rng(8);
  for (std::size_t p : {1u, 2u, 5u, 20u, 37u}) {
    const std::string primer(p, 'N');
    for (double threshold : {0.0, 0.3, 0.8, 0.97, 1.0}) {
      const sitescan::ScanPlan plan(primer, Upstream, threshold);
      for (int iter = 0; iter < 400; ++iter) {
        std::string window = randomText(rng, p, iter % 2 ? "ACGTN" : "CGN");
        double planned = 0;
        const bool stored = plan.scoreWindow(window.data(), planned);
        const double literalScore = literal::bindingScore(primer, window);
        EXPECT_EQ(stored, literalScore >= threshold) << window << " " << threshold;
        if (stored) {
          EXPECT_EQ(std::memcmp(&planned, &literalScore, sizeof planned), 0) << window;
        }
      }
    }
  }
}

}  // namespace

namespace {

// Dense site lists (every anchored window), long product bounds and strict
// Pa thresholds: the prediction skips blocks of downstream sites whose best
// score cannot reach the threshold and must still form exactly the literal
// pairs, in the literal order.
TEST(FastPrediction, DenseSiteListsSameProductsAsTheLiteralScan) {
  std::mt19937 rng(61);
  for (int iter = 0; iter < 10; ++iter) {
    std::string templ = randomText(rng, 2000, "ACGT");
    const std::string p1 = randomText(rng, 5 + rng() % 4, "ACGT");
    const std::string p2 = randomText(rng, 7 + rng() % 6, "ACGTN");  // other length: ends fall back
    plant(rng, templ, p1, 40);
    plant(rng, templ, reverseComplement(p2), 40);
    const std::string r1 = reverseComplement(p1), r2 = reverseComplement(p2);
    const double siteThreshold = iter % 2 ? 0.0 : 0.4;
    SiteList up, down;
    literal::SiteList slowUp, slowDown;
    searchBindingSites(up, {templ, 1, Upstream, p1, siteThreshold, 1});
    searchBindingSites(up, {templ, 1, Upstream, p2, siteThreshold, 2});
    searchBindingSites(down, {templ, 1, Downstream, r1, siteThreshold, 1});
    searchBindingSites(down, {templ, 1, Downstream, r2, siteThreshold, 2});
    literal::searchBindingSites(slowUp, templ, 1, 1, p1, siteThreshold, 1);
    literal::searchBindingSites(slowUp, templ, 1, 1, p2, siteThreshold, 2);
    literal::searchBindingSites(slowDown, templ, 1, 0, r1, siteThreshold, 1);
    literal::searchBindingSites(slowDown, templ, 1, 0, r2, siteThreshold, 2);
    ASSERT_GT(down.size(), 300u);
    ProductList fast;
    literal::ProductList slow;
    for (PaFormula formula : {PaMean, PaProduct})
      for (double pa : {0.97, 0.92, 0.85}) {
        const std::int32_t lo = static_cast<std::int32_t>(rng() % 100);
        const std::int32_t hi = lo + 200 + static_cast<std::int32_t>(rng() % 1500);
        predictProducts(up, down, fast, 1, lo, hi, formula == PaMean ? pa + 0.05 : pa, formula);
        literal::predictProducts(slowUp, slowDown, slow, 1, lo, hi, formula == PaMean ? pa + 0.05 : pa,
                                 formula);
      }
    ASSERT_EQ(fast.count(), slow.count) << iter;
    ASSERT_GT(fast.count(), 0) << iter;
    const std::vector<Product>& f = fast.ordered();
    const std::vector<Product> s = literal::toEngine(slow);
    for (std::size_t i = 0; i < f.size(); ++i)
      ASSERT_TRUE(literal::sameProduct(f[i], s[i]))
          << iter << " at " << i << ": " << literal::describe(f[i]) << " vs " << literal::describe(s[i]);
  }
}

}  // namespace

namespace {

// The two-positions-per-lookup scan of stretches of bases gives the very
// masks of the one-position scan; any other byte makes the pair encoding
// refuse the stretch.
TEST(FastSearch, PairScanGivesTheSameMasks) {
  std::mt19937 rng(17);
  for (int iter = 0; iter < 200; ++iter) {
    const std::size_t p = 1 + rng() % 40;
    const std::string primer = randomText(rng, p, "ACGTRYKMSWBDHVNU");
    const sitescan::ScanPlan plan(primer, iter % 2 ? Upstream : Downstream, 0.3 + 0.7 * (rng() % 8) / 7.0);
    const std::size_t groups = 1 + rng() % 9;
    std::string bytes = randomText(rng, 32 * groups + p, "ACGT");
    std::vector<std::uint8_t> codes(bytes.size() + 64), pairs(bytes.size() + 64);
    std::vector<std::uint32_t> a1(groups), c1(groups), a2(groups), c2(groups);
    const std::size_t n = bytes.size() - 1;
    for (Kernel k : sitescan::availableKernels()) {
      sitescan::encodeCodes(k, bytes.data(), n, plan.anchor(), codes.data());
      sitescan::scanGroups(k, plan, codes.data(), groups, a1.data(), c1.data());
      ASSERT_TRUE(sitescan::encodePairCodes(k, bytes.data(), n, plan.anchor(), pairs.data()));
      sitescan::scanPairGroups(k, plan, pairs.data(), groups, a2.data(), c2.data());
      EXPECT_EQ(a1, a2) << sitescan::kernelName(k) << " " << primer;
      EXPECT_EQ(c1, c2) << sitescan::kernelName(k) << " " << primer;
      std::string spoilt = bytes;
      spoilt[rng() % (n + 1)] = "NnRU-\x80"[rng() % 6];
      EXPECT_FALSE(sitescan::encodePairCodes(k, spoilt.data(), n, plan.anchor(), pairs.data()))
          << sitescan::kernelName(k);
    }
  }
}

}  // namespace

namespace {

// Kernels with the three-positions-per-lookup scan on this processor.
std::vector<Kernel> tripleKernels() {
  std::vector<Kernel> out;
  for (Kernel k : sitescan::availableKernels())
    if (sitescan::kernelOps(k).scanTriples) out.push_back(k);
  return out;
}

// The portable scan's masks of the first `windows` windows of bytes: from
// single-position codes (zero after the bytes), cut at the last window.
void portableMasks(const sitescan::ScanPlan& plan, const std::string& bytes, std::size_t windows,
                   std::vector<std::uint32_t>& a1, std::vector<std::uint32_t>& c1) {
  const std::size_t groups = (windows + 31) / 32;
  std::vector<std::uint8_t> codes(32 * groups + plan.primerLength() + 64, 0);
  a1.assign(groups, 0);
  c1.assign(groups, 0);
  sitescan::encodeCodes(Kernel::Portable, bytes.data(), bytes.size(), plan.anchor(), codes.data());
  sitescan::scanGroups(Kernel::Portable, plan, codes.data(), groups, a1.data(), c1.data());
  if (windows % 32) {
    a1.back() &= (1u << (windows % 32)) - 1;
    c1.back() &= (1u << (windows % 32)) - 1;
  }
}

// A triple scan's masks (a2, c2: one word past the groups, which must stay
// 0xDEADBEEF) and occupied bits held to the portable scan's (a1, c1).
void expectScanMasks(const std::vector<std::uint32_t>& a1, const std::vector<std::uint32_t>& c1,
                     std::vector<std::uint32_t> a2, std::vector<std::uint32_t> c2,
                     const std::vector<std::uint64_t>& occupied, const std::string& what) {
  EXPECT_EQ(a2.back(), 0xDEADBEEFu) << what << ": a word past the groups was written";
  a2.pop_back();
  c2.pop_back();
  EXPECT_EQ(a2, a1) << what;
  EXPECT_EQ(c2, c1) << what;
  for (std::size_t g = 0; g < c1.size(); ++g)
    EXPECT_EQ((occupied[g / 64] >> (g % 64)) & 1, c1[g] != 0 ? 1u : 0u) << what << " group " << g;
}

// The triple scan gives, window by window, the masks of the portable
// one-position scan, over any bytes (junk, N, the anchor as a non-base),
// for window counts that end anywhere in a run of 64; the bits of windows
// past the count are 0 and the occupied bits name exactly the groups with a
// candidate. The template bytes sit at the end of their buffer, so that a
// read past them is a read past the allocation (seen by the sanitizers).
TEST(FastSearch, TripleScanGivesTheMasksOfThePortableScan) {
  const std::vector<Kernel> kernels = tripleKernels();
  if (kernels.empty())
    GTEST_SKIP() << "this processor has no AVX-512 VBMI (vpermb, vpermi2b): no kernel with the "
                    "triple scan runs here";
  std::mt19937 rng(23);
  const std::string junk = std::string("ACGTACGTACGTNNRYacgt-*0") + '\x80' + '\xc1' + '\xff' + '\x01';
  for (int iter = 0; iter < 300; ++iter) {
    const std::size_t p = iter % 25 == 0 ? 100 + rng() % 150 : 1 + rng() % 40;
    const std::string primer = randomText(rng, p, iter % 2 ? "ACGT" : "ACGTRYKMSWBDHVNU");
    const double threshold = iter % 7 == 0 ? 0.0 : 0.3 + 0.7 * (rng() % 8) / 7.0;
    const sitescan::ScanPlan plan(primer, iter % 2 ? Upstream : Downstream, threshold);
    const std::size_t windows = 1 + rng() % (iter % 3 ? 300 : 4096);
    const std::size_t n = windows + p - 1;
    const std::string bytes = randomText(rng, n, iter % 3 ? "ACGT" : junk);
    std::vector<char> exact(bytes.begin(), bytes.end());  // nothing readable after byte n - 1
    const std::size_t groups = (windows + 31) / 32;

    std::vector<std::uint32_t> a1, c1;
    portableMasks(plan, bytes, windows, a1, c1);
    for (Kernel k : kernels) {
      const sitescan::KernelOps& ops = sitescan::kernelOps(k);
      std::vector<std::uint8_t> triples(64 * ((windows + 63) / 64) + 3 * plan.tripleCount() + 64, 0xEE);
      ops.encodeTriples(exact.data(), n, triples.data());
      std::vector<std::uint32_t> a2(groups + 1, 0xDEADBEEF), c2(groups + 1, 0xDEADBEEF);
      std::vector<std::uint64_t> occupied((groups + 63) / 64, ~0ull);
      ops.scanTriples(plan, triples.data(), exact.data(), windows, a2.data(), c2.data(), occupied.data());
      const std::string what = std::string(sitescan::kernelName(k)) + " primer " + primer + " windows " +
                               std::to_string(windows);
      expectScanMasks(a1, c1, a2, c2, occupied, what);
    }
  }
}

// Triple codes: every byte but A, C, G and T is the fifth symbol, and
// bytes from n on count as it without being read: the codes of a stretch
// are those of the same stretch followed by anything else.
TEST(FastSearch, TripleCodesOfEveryByte) {
  const std::vector<Kernel> kernels = tripleKernels();
  if (kernels.empty())
    GTEST_SKIP() << "this processor has no AVX-512 VBMI (vpermb, vpermi2b): no kernel encodes "
                    "triple codes here";
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  std::mt19937 rng(4);
  auto symbol = [](char c) { return c == 'A' ? 0 : c == 'C' ? 1 : c == 'G' ? 2 : c == 'T' ? 3 : 4; };
  for (int iter = 0; iter < 200; ++iter) {
    const std::size_t n = 1 + rng() % 300;
    const std::string text = randomText(rng, n, iter % 2 ? all : "ACGTACGTN");
    std::vector<char> exact(text.begin(), text.end());
    for (Kernel k : kernels) {
      std::vector<std::uint8_t> codes(n + 64, 0xEE);
      sitescan::kernelOps(k).encodeTriples(exact.data(), n, codes.data());
      for (std::size_t i = 0; i < n; ++i) {
        const int y = i + 1 < n ? symbol(text[i + 1]) : 4, z = i + 2 < n ? symbol(text[i + 2]) : 4;
        ASSERT_EQ(codes[i], symbol(text[i]) + 5 * y + 25 * z)
            << sitescan::kernelName(k) << " byte " << i << " of " << n;
      }
      EXPECT_EQ(codes[n], 0xEE) << sitescan::kernelName(k) << ": a code past n was written";
    }
  }
}

// Kernels with the scan of base triple codes on this processor.
std::vector<Kernel> baseTripleKernels() {
  std::vector<Kernel> out;
  for (Kernel k : sitescan::availableKernels())
    if (sitescan::kernelOps(k).scanBaseTriples) out.push_back(k);
  return out;
}

// Base triple codes: x + 4y + 16z of A, C, G and T, bytes from n on
// counted as 0 and not read (the buffer ends at byte n - 1, or holds a
// non-base right after it); refused when any of the n bytes is another
// one, wherever it stands (the vector steps and the tail), including bytes
// whose low six bits are those of a base.
TEST(FastSearch, BaseTripleCodesAndTheirRefusal) {
  const std::vector<Kernel> kernels = baseTripleKernels();
  if (kernels.empty())
    GTEST_SKIP() << "this processor has no AVX-512 VBMI (vpermb): no kernel encodes base triple codes here";
  std::mt19937 rng(41);
  auto symbol = [](char c) { return c == 'A' ? 0 : c == 'C' ? 1 : c == 'G' ? 2 : 3; };
  const std::string others = std::string("NnacgtRU-") + '\x00' + '\x01' + '\x03' + '\xc1' + '\x81' + '\xd4';
  for (int iter = 0; iter < 300; ++iter) {
    const std::size_t n = 1 + rng() % (iter % 4 ? 300 : 70);
    const std::string text = randomText(rng, n, "ACGT");
    for (Kernel k : kernels) {
      const sitescan::KernelOps& ops = sitescan::kernelOps(k);
      const std::string what = std::string(sitescan::kernelName(k)) + " n " + std::to_string(n);
      for (bool followed : {false, true}) {
        std::vector<char> exact(text.begin(), text.end());
        if (followed) exact.push_back('N');
        std::vector<std::uint8_t> codes(n + 64, 0xEE);
        ASSERT_TRUE(ops.encodeBaseTriples(exact.data(), n, codes.data())) << what;
        for (std::size_t i = 0; i < n; ++i) {
          const int y = i + 1 < n ? symbol(text[i + 1]) : 0, z = i + 2 < n ? symbol(text[i + 2]) : 0;
          ASSERT_EQ(codes[i], symbol(text[i]) + 4 * y + 16 * z) << what << " byte " << i;
        }
        EXPECT_EQ(codes[n], 0xEE) << what << ": a code past n was written";
      }
      // One other byte anywhere: at each end, at the edges of a 64-byte
      // step and at random.
      for (std::size_t at : {std::size_t{0}, n - 1, std::min<std::size_t>(n - 1, 63),
                             std::min<std::size_t>(n - 1, 64), std::min<std::size_t>(n - 1, 65),
                             n >= 66 ? n - 66 : 0, static_cast<std::size_t>(rng() % n)}) {
        std::vector<char> spoilt(text.begin(), text.end());
        spoilt[at] = others[rng() % others.size()];
        std::vector<std::uint8_t> codes(n + 64, 0xEE);
        EXPECT_FALSE(ops.encodeBaseTriples(spoilt.data(), n, codes.data()))
            << what << " byte " << at << " = " << static_cast<int>(static_cast<unsigned char>(spoilt[at]));
      }
    }
  }
}

// The scan of base triple codes gives, window by window, the masks of the
// portable one-position scan: every table count the kernel holds in
// registers and more (primers of 1 to 70 bases, exact and degenerate), with
// and without the early way out, for window counts that end anywhere in a
// run of 64 and in a step of four runs.
TEST(FastSearch, BaseTripleScanGivesTheMasksOfThePortableScan) {
  const std::vector<Kernel> kernels = baseTripleKernels();
  if (kernels.empty())
    GTEST_SKIP() << "this processor has no AVX-512 VBMI (vpermb): no kernel scans base triple codes here";
  std::mt19937 rng(43);
  for (int iter = 0; iter < 420; ++iter) {
    const std::size_t p = 1 + iter % 70;
    const std::string primer = randomText(rng, p, iter % 3 ? "ACGT" : "ACGTRYKMSWBDHVNU");
    const double threshold = iter % 7 == 0 ? 0.0 : 0.3 + 0.7 * (rng() % 8) / 7.0;
    sitescan::ScanPlan plan(primer, iter % 2 ? Upstream : Downstream, threshold);
    if (iter % 4 == 1 && plan.tripleCount() > 1) plan.setExitAfter(1 + rng() % (plan.tripleCount() - 1));
    const std::size_t windows = iter % 5 == 0 ? 64 * (1 + rng() % 12) : 1 + rng() % (iter % 3 ? 600 : 4096);
    const std::size_t n = windows + p - 1;
    std::string bytes = randomText(rng, n, "ACGT");
    plant(rng, bytes, primer, 8);
    for (char& c : bytes)
      if (c != 'A' && c != 'C' && c != 'G' && c != 'T') c = "ACGT"[rng() % 4];  // bases only here
    std::vector<char> exact(bytes.begin(), bytes.end());  // nothing readable after byte n - 1
    const std::size_t groups = (windows + 31) / 32;

    std::vector<std::uint32_t> a1, c1;
    portableMasks(plan, bytes, windows, a1, c1);
    for (Kernel k : kernels) {
      const sitescan::KernelOps& ops = sitescan::kernelOps(k);
      std::vector<std::uint8_t> triples(64 * ((windows + 63) / 64) + 3 * plan.tripleCount() + 64, 0xEE);
      ASSERT_TRUE(ops.encodeBaseTriples(exact.data(), n, triples.data()));
      std::vector<std::uint32_t> a2(groups + 1, 0xDEADBEEF), c2(groups + 1, 0xDEADBEEF);
      std::vector<std::uint64_t> occupied((groups + 63) / 64, ~0ull);
      ops.scanBaseTriples(plan, triples.data(), exact.data(), windows, a2.data(), c2.data(), occupied.data());
      const std::string what = std::string(sitescan::kernelName(k)) + " primer " + primer + " windows " +
                               std::to_string(windows) + " way out after " + std::to_string(plan.exitAfter());
      expectScanMasks(a1, c1, a2, c2, occupied, what);
    }
  }
}

// A search whose blocks are of bases alone but one: one other byte at each
// edge of a block's reach (its first window, its last window's first and
// last byte, the first byte only the next block reads), so that a block
// takes the other codes while its neighbours keep the codes of bases; the
// sites are those of the literal loop on every kernel.
TEST(FastSearch, OneOtherByteAtEachEdgeOfABlock) {
  std::mt19937 rng(47);
  constexpr std::int64_t kBlock = 4096;  // windows per block of the search
  for (const std::string& primer : {std::string("AGAGTTTGATCMTGGCTCAG"), std::string("ACGTTGCAGGTAC"),
                                    std::string("GATTTCGATAACCAACGTTAGGCATCAGCCGCTGACGCTGCTGTACGATCAAGT")}) {
    const std::int64_t p = static_cast<std::int64_t>(primer.size());
    for (std::int64_t at : {kBlock, 2 * kBlock - 1, 2 * kBlock + p - 2, 2 * kBlock + p - 1, 2 * kBlock - p,
                            3 * kBlock + 1}) {
      std::string templ = randomText(rng, static_cast<std::size_t>(4 * kBlock + 100), "ACGT");
      plant(rng, templ, primer, 60);
      // Sites that take the other byte in and around it.
      for (std::int64_t from : {at - p + 1, at - p / 2, at})
        templ.replace(static_cast<std::size_t>(from), primer.size(),
                      primer);
      for (char& c : templ)
        if (c != 'A' && c != 'C' && c != 'G' && c != 'T') c = 'G';  // the planted degenerate codes
      templ[static_cast<std::size_t>(at)] = "NnX-"[rng() % 4];
      for (std::int32_t direction : {Upstream, Downstream}) {
        const std::string searched = direction == Upstream ? primer : reverseComplement(primer);
        for (double t : {0.0, 0.6, 0.8})
          compareAllKernels(templ, direction, searched, t,
                            "primer " + searched + " other byte at " + std::to_string(at) + " threshold " +
                                std::to_string(t));
      }
    }
  }
}

// The kernel list follows the processor: the AVX-512 kernel is offered
// exactly where the processor has VBMI, and the search then takes it.
TEST(FastSearch, Avx512KernelOfferedWhereTheProcessorHasIt) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                   __builtin_cpu_supports("avx512vbmi");
  const std::vector<Kernel> kernels = sitescan::availableKernels();
  const bool offered = std::find(kernels.begin(), kernels.end(), Kernel::Avx512Vbmi) != kernels.end();
  EXPECT_EQ(offered, has);
  if (!has) GTEST_SKIP() << "this processor has no AVX-512 VBMI: the avx512vbmi kernel is not offered here";
  if (!std::getenv("TAVO_SCAN_KERNEL")) {
    EXPECT_EQ(sitescan::bestKernel(), Kernel::Avx512Vbmi);
  }
#else
  GTEST_SKIP() << "not an x86-64 build: there are no AVX-512 kernels";
#endif
}

}  // namespace
