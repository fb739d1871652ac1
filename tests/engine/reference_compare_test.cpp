// The engine against the literal reference: same doubles bit for bit, same
// sites and products in the same order.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "engine/alphabet.h"
#include "engine/products.h"
#include "engine/score.h"
#include "engine/sites.h"
#include "tests/reference/literal_engine.h"

namespace {

std::string randomText(std::mt19937& rng, std::size_t n, const std::string& letters) {
  std::uniform_int_distribution<std::size_t> pick(0, letters.size() - 1);
  std::string s(n, ' ');
  for (char& c : s) c = letters[pick(rng)];
  return s;
}

const std::string kPrimerCodes = "ACGTURYKMSWBDHVN";
// Template letters: mostly bases, some N, other codes, lower case and junk.
const std::string kTemplateLetters = "ACGTACGTACGTACGTNRYU-acx*";

TEST(ReferenceCompare, ScoresBitIdenticalOnRandomWindows) {
  std::mt19937 rng(12345);
  int nanCount = 0;
  for (int iter = 0; iter < 200000; ++iter) {
    const std::size_t len = 1 + rng() % 40;
    const std::string primer = randomText(rng, len, rng() % 2 ? kPrimerCodes : "ACGT");
    const std::string window = randomText(rng, len, rng() % 3 ? "ACGT" : kTemplateLetters);
    const double fast = bindingScore(primer, window);
    const double slow = literal::bindingScore(primer, window);
    if (std::isnan(slow)) {
      ++nanCount;
      ASSERT_TRUE(std::isnan(fast)) << primer << " / " << window;
      continue;
    }
    ASSERT_EQ(std::memcmp(&fast, &slow, sizeof fast), 0)
        << primer << " / " << window << ": " << fast << " vs " << slow;
  }
  EXPECT_GT(nanCount, 0) << "the random cases should include windows where nothing pairs";
}

TEST(ReferenceCompare, NothingPairsGivesNaN) {
  for (const char* w : {"N", "NNNN", "----", "acgt", "RYKM"}) {
    const std::string window = w;
    const std::string primer(window.size(), 'N');
    EXPECT_TRUE(std::isnan(literal::bindingScore(primer, window))) << w;
    EXPECT_TRUE(std::isnan(bindingScore(primer, window))) << w;
  }
}

// Runs the fast and the literal search over the same calls into one list
// each and compares the lists record by record.
void expectSameSites(const std::vector<BindingSite>& fast,
                     const std::vector<BindingSite>& slow, const std::string& what) {
  ASSERT_EQ(fast.size(), slow.size()) << what;
  for (std::size_t i = 0; i < fast.size(); ++i)
    ASSERT_TRUE(literal::sameSite(fast[i], slow[i]))
        << what << " at " << i << ": " << literal::describe(fast[i]) << " vs "
        << literal::describe(slow[i]);
}

void expectSameProducts(const std::vector<Product>& fast, const std::vector<Product>& slow,
                        const std::string& what) {
  ASSERT_EQ(fast.size(), slow.size()) << what;
  for (std::size_t i = 0; i < fast.size(); ++i)
    ASSERT_TRUE(literal::sameProduct(fast[i], slow[i]))
        << what << " at " << i << ": " << literal::describe(fast[i]) << " vs "
        << literal::describe(slow[i]);
}

TEST(ReferenceCompare, SearchAndPredictionOnRandomTemplates) {
  std::mt19937 rng(777);
  for (int iter = 0; iter < 300; ++iter) {
    const std::string templ = randomText(rng, 40 + rng() % 400, iter % 4 ? "ACGT" : kTemplateLetters);
    // Short primers over a low-complexity alphabet so that sites are plenty;
    // different lengths so that downstream ends can fall back.
    const std::size_t len1 = 3 + rng() % 8, len2 = 3 + rng() % 12;
    std::string p1 = randomText(rng, len1, iter % 3 ? "ACGT" : "ACGTRYNU");
    std::string p2 = randomText(rng, len2, iter % 3 ? "ACGT" : "ACGTRYNU");
    const std::string r1 = reverseComplement(p1), r2 = reverseComplement(p2);
    const double thresholds[] = {0.0, 0.3, 0.6, 0.8, 1.0};
    const double up = thresholds[rng() % 5], down = thresholds[rng() % 5];
    const std::string what = "iter " + std::to_string(iter) + " p1 " + p1 + " p2 " + p2;

    SiteList fastUp, fastDown;
    literal::SiteList slowUp, slowDown;
    searchBindingSites(fastUp, {templ, 1, Upstream, p1, up, 1});
    searchBindingSites(fastUp, {templ, 1, Upstream, p2, up, 2});
    searchBindingSites(fastDown, {templ, 1, Downstream, r1, down, 1});
    searchBindingSites(fastDown, {templ, 1, Downstream, r2, down, 2});
    literal::searchBindingSites(slowUp, templ, 1, 1, p1, up, 1);
    literal::searchBindingSites(slowUp, templ, 1, 1, p2, up, 2);
    literal::searchBindingSites(slowDown, templ, 1, 0, r1, down, 1);
    literal::searchBindingSites(slowDown, templ, 1, 0, r2, down, 2);
    expectSameSites(literal::toVector(fastUp), literal::toEngine(slowUp), what + " up");
    expectSameSites(literal::toVector(fastDown), literal::toEngine(slowDown), what + " down");

    // Two predictions into one list (as two templates of a run would).
    ProductList fastProducts;
    literal::ProductList slowProducts;
    const std::int32_t lo = static_cast<std::int32_t>(rng() % 60);
    const std::int32_t hi = lo + static_cast<std::int32_t>(rng() % 160) - 20;
    const double pa = thresholds[rng() % 4];
    for (std::int32_t formula : {1, 2}) {
      predictProducts(fastUp, fastDown, fastProducts, formula, lo, hi, pa,
                      static_cast<PaFormula>(formula));
      literal::predictProducts(slowUp, slowDown, slowProducts, formula, lo, hi, pa,
                               static_cast<PaFormula>(formula));
    }
    ASSERT_EQ(fastProducts.count(), slowProducts.count) << what;
    expectSameProducts(fastProducts.ordered(), literal::toEngine(slowProducts), what + " products");
  }
}

// Counts event points and raises the flag at a chosen one, as the
// reference's event hook does.
class StopAtEvent : public RunControl {
 public:
  StopAtEvent(int* flag, long stopAt) : RunControl(flag, 1), flag_(flag), stopAt_(stopAt) {}
  long events = 0;

 protected:
  void processPendingEvent() override {
    if (++events == stopAt_) *flag_ = 1;
  }

 private:
  int* flag_;
  long stopAt_;
};

// Thresholds that real windows reach exactly (and the doubles next to them),
// long and odd primer lengths, templates whose length is not a multiple of
// any block size, sites at both ends: the places where a filtered or
// vectorised search goes wrong first.
TEST(ReferenceCompare, SearchAtExactScoreThresholdsAndLongPrimers) {
  std::mt19937 rng(99);
  for (int iter = 0; iter < 200; ++iter) {
    const std::size_t len = 1 + rng() % 80;
    const std::string letters = iter % 5 == 0 ? kTemplateLetters : "ACGT";
    std::string templ = randomText(rng, len + rng() % 1500, letters);
    std::string primer = randomText(rng, len, iter % 3 ? "ACGT" : kPrimerCodes);
    // Plant near-copies of the primer (a few changed bases) at random places
    // and at both ends, so that scores near 1 occur.
    auto plant = [&](std::size_t at) {
      if (at + len > templ.size()) return;
      std::string copy = primer;
      for (char& c : copy)
        if (c != 'A' && c != 'C' && c != 'G' && c != 'T') c = "ACGT"[rng() % 4];
      for (int k = static_cast<int>(rng() % 4); k > 0; --k) copy[rng() % len] = "ACGTN"[rng() % 5];
      templ.replace(at, len, copy);
    };
    plant(0);
    plant(templ.size() - len);
    for (int k = 0; k < 6; ++k) plant(rng() % templ.size());
    const int direction = iter % 2 ? Upstream : Downstream;
    const std::string searched = direction == Upstream ? primer : reverseComplement(primer);

    // Every score the reference stores at threshold 0; thresholds on and
    // around some of them.
    literal::SiteList all;
    literal::searchBindingSites(all, templ, 1, direction, searched, 0.0, 1);
    std::vector<double> thresholds = {0.0, 0.5, 0.8, 1.0, std::nextafter(1.0, 0.0)};
    for (const literal::SiteRecord& r : all.records) {
      if (rng() % 8 || thresholds.size() > 14) continue;
      thresholds.push_back(r.score);
      thresholds.push_back(std::nextafter(r.score, 0.0));
      thresholds.push_back(std::nextafter(r.score, 2.0));
    }
    for (double threshold : thresholds) {
      SiteList fast;
      literal::SiteList slow;
      searchBindingSites(fast, {templ, 2, direction, searched, threshold, 2});
      literal::searchBindingSites(slow, templ, 2, direction, searched, threshold, 2);
      char what[96];
      std::snprintf(what, sizeof what, "iter %d len %zu threshold %.17g", iter, len, threshold);
      expectSameSites(literal::toVector(fast), literal::toEngine(slow), what);
    }
  }
}

// One event point per anchored window, and a stop at any of them leaves
// exactly the sites the literal search has at that point.
TEST(ReferenceCompare, EventsAndStopsMatchTheLiteralSearch) {
  std::mt19937 rng(4242);
  for (int iter = 0; iter < 150; ++iter) {
    const std::size_t len = 3 + rng() % 40;
    const std::string templ = randomText(rng, len + rng() % 2500, iter % 4 ? "ACGT" : kTemplateLetters);
    const std::string primer = randomText(rng, len, "ACGT");
    const int direction = iter % 2 ? Upstream : Downstream;
    const double threshold = iter % 3 ? 0.5 : 0.0;

    int flag = 0;
    long literalEvents = 0;
    literal::SiteList whole;
    literal::searchBindingSites(whole, templ, 1, direction, primer, threshold, 1, &flag,
                                [&] { ++literalEvents; });
    StopAtEvent counting(&flag, -1);
    SiteList fastWhole;
    searchBindingSites(fastWhole, {templ, 1, direction, primer, threshold, 1}, &counting);
    ASSERT_EQ(counting.events, literalEvents) << "iter " << iter;
    if (literalEvents == 0) continue;

    for (long stopAt : {1L, literalEvents / 2 + 1, literalEvents, static_cast<long>(1 + rng() % literalEvents)}) {
      int fastFlag = 0, slowFlag = 0;
      long seen = 0;
      literal::SiteList slow;
      literal::searchBindingSites(slow, templ, 1, direction, primer, threshold, 1, &slowFlag, [&] {
        if (++seen == stopAt) slowFlag = 1;
      });
      StopAtEvent control(&fastFlag, stopAt);
      SiteList fast;
      searchBindingSites(fast, {templ, 1, direction, primer, threshold, 1}, &control);
      EXPECT_EQ(control.events, stopAt) << "iter " << iter << ": no event after the stop";
      expectSameSites(literal::toVector(fast), literal::toEngine(slow),
                      "iter " + std::to_string(iter) + " stop at " + std::to_string(stopAt));
    }
  }
}

}  // namespace
