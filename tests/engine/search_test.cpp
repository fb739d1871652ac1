#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine/control.h"
#include "engine/score.h"
#include "engine/sites.h"
#include "tests/reference/literal_engine.h"

namespace {

// Counts event points and raises the flag at a chosen one.
class CountingControl : public RunControl {
 public:
  CountingControl(int* flag, int stopAt) : RunControl(flag, 1), flag_(flag), stopAt_(stopAt) {}
  int events = 0;

 protected:
  void processPendingEvent() override {
    ++events;
    if (events == stopAt_) *flag_ = 1;
  }

 private:
  int* flag_;
  int stopAt_;
};

struct Expect {
  std::int32_t begin;
  std::int32_t primerNumber;
};

void expectSites(const SiteList& list, std::initializer_list<Expect> expected,
                 const std::string& what) {
  ASSERT_EQ(list.size(), expected.size()) << what;
  std::size_t i = 0;
  for (const Expect& e : expected) {
    EXPECT_EQ(list[i].begin, e.begin) << what << " #" << i;
    EXPECT_EQ(list[i].primerNumber, e.primerNumber) << what << " #" << i;
    ++i;
  }
}

TEST(Search, WindowBounds) {
  struct Case {
    const char* what;
    std::string templ, primer;
    int direction;
    std::int32_t expectedBegin;  // -1: nothing stored
  } cases[] = {
      {"template as long as the primer", "ACGTT", "ACGTT", Upstream, 0},
      {"site at the template's end", "GGGGGACGTT", "ACGTT", Upstream, 5},
      {"template shorter than the primer", "ACGT", "ACGTT", Upstream, -1},
      {"empty template", "", "ACGTT", Downstream, -1},
  };
  for (const Case& c : cases) {
    SiteList list;
    searchBindingSites(list, {c.templ, 3, c.direction, c.primer, 0.8, 2});
    if (c.expectedBegin < 0) {
      EXPECT_TRUE(list.empty()) << c.what;
      continue;
    }
    ASSERT_EQ(list.size(), 1u) << c.what;
    const BindingSite& s = list[0];
    EXPECT_EQ(s.begin, c.expectedBegin) << c.what;
    EXPECT_EQ(s.end, c.expectedBegin + static_cast<std::int32_t>(c.primer.size()) - 1) << c.what;
    EXPECT_EQ(s.window, c.templ.substr(static_cast<std::size_t>(s.begin), c.primer.size()));
    EXPECT_EQ(s.primer, c.primer);
    EXPECT_EQ(s.templateNumber, 3);
    EXPECT_EQ(s.direction, c.direction);
    EXPECT_EQ(s.primerNumber, 2);
    EXPECT_EQ(s.score, bindingScore(c.primer, s.window));
  }
}

TEST(Search, AnchorTest) {
  struct Case {
    const char* what;
    std::string window, primer;
    int direction;
    bool stored;  // at threshold 0
    AnchorRule rule = AnchorRule::Exact;
  } cases[] = {
      {"upstream: last base equal, 4 of 5 pair", "AGGTT", "ACGTT", Upstream, true},
      {"upstream: last base differs, first four pair", "ACGTA", "ACGTT", Upstream, false},
      {"downstream: first base equal", "AACGA", "AACGT", Downstream, true},
      {"downstream: first base differs", "TACGT", "AACGT", Downstream, false},
      // R anchors only on a template R, which itself never pairs.
      {"degenerate anchor on template R", "ACGTR", "ACGTR", Upstream, true},
      {"degenerate anchor on template A", "ACGTA", "ACGTR", Upstream, false},
      {"no IUPAC matching in the anchor", "ACGTT", "ACGTN", Upstream, false},
      {"case-sensitive anchor", "ACGTt", "ACGTT", Upstream, false},
      {"anchored but nothing pairs (NaN)", "NNNNR", "ACGTR", Upstream, false},
      // The iupac rule: any base the 3' letter's code includes, and only those.
      {"iupac: R on A", "ACGTA", "ACGTR", Upstream, true, AnchorRule::Iupac},
      {"iupac: R on G", "ACGTG", "ACGTR", Upstream, true, AnchorRule::Iupac},
      {"iupac: R not on C", "ACGTC", "ACGTR", Upstream, false, AnchorRule::Iupac},
      {"iupac: R not on a template R", "ACGTR", "ACGTR", Upstream, false, AnchorRule::Iupac},
      {"iupac: N on T", "ACGTT", "ACGTN", Upstream, true, AnchorRule::Iupac},
      {"iupac: N not on a template N", "ACGTN", "ACGTN", Upstream, false, AnchorRule::Iupac},
      {"iupac: plain letter as exact", "ACGTT", "ACGTT", Upstream, true, AnchorRule::Iupac},
      {"iupac: plain letter, other base", "ACGTA", "ACGTT", Upstream, false, AnchorRule::Iupac},
      {"iupac downstream: M on C", "CACGT", "MACGT", Downstream, true, AnchorRule::Iupac},
      {"iupac downstream: M not on G", "GACGT", "MACGT", Downstream, false, AnchorRule::Iupac},
      {"iupac: U pairs with nothing", "ACGTT", "ACGTU", Upstream, false, AnchorRule::Iupac},
  };
  for (const Case& c : cases) {
    SiteList list;
    searchBindingSites(list, {c.window, 1, c.direction, c.primer, 0.0, 1, c.rule});
    EXPECT_EQ(list.size(), c.stored ? 1u : 0u) << c.what;
    // The reference agrees, and scores an anchored degenerate window from
    // the other positions.
    literal::SiteList ref;
    literal::searchBindingSites(ref, c.window, 1, c.direction, c.primer, 0.0, 1, nullptr, {}, c.rule);
    EXPECT_EQ(ref.records.size(), list.size()) << c.what;
  }
  SiteList r;
  searchBindingSites(r, {"ACGTR", 1, Upstream, "ACGTR", 0.0, 1});
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].score, bindingScore("ACGTA", "ACGTT")) << "4 of 5 positions pair, R weighs 2";
}

TEST(Search, ThresholdZeroStoresEveryAnchoredWindowButNaN) {
  // Upstream primer ending in T: windows ending in T are anchored.
  const std::string templ = "TTNTGGTAT";
  SiteList list;
  searchBindingSites(list, {templ, 1, Upstream, "CCT", 0.0, 1});
  // Windows (begin): 0 TTN no, 1 TNT yes, 2 NTG no, 3 TGG no, 4 GGT yes,
  // 5 GTA no, 6 TAT yes. All score above 0 (the anchor T pairs).
  expectSites(list, {{1, 1}, {4, 1}, {6, 1}}, "threshold 0");
  // A primer whose anchor never pairs: windows where nothing else pairs are NaN.
  SiteList nan;
  searchBindingSites(nan, {"AAN", 1, Upstream, "GGN", 0.0, 1});
  EXPECT_TRUE(nan.empty());
}

TEST(Search, LaterInsertFirstAmongEqualBegins) {
  // Primer 1 and primer 2 both bind at 120 of the same template.
  std::string templ(300, 'A');
  const std::string p1 = "GATTACAGGC";
  templ.replace(120, p1.size(), p1);
  SiteList list;
  searchBindingSites(list, {templ, 1, Upstream, p1, 0.9, 1});
  searchBindingSites(list, {templ, 1, Upstream, p1, 0.9, 2});
  expectSites(list, {{120, 2}, {120, 1}}, "same site, primer 2 searched second");

  // Mixed begins: a later call's sites slot in before equal earlier ones
  // and keep the ascending order elsewhere.
  SiteList mixed;
  const std::string t = "ACGTACGTAC";
  searchBindingSites(mixed, {t, 1, Upstream, "AC", 0.0, 1});   // begins 0, 4, 8
  searchBindingSites(mixed, {t, 1, Upstream, "TAC", 0.0, 2});  // begins 3, 7 (end in C)
  searchBindingSites(mixed, {t, 1, Upstream, "AC", 0.0, 3});
  expectSites(mixed, {{0, 3}, {0, 1}, {3, 2}, {4, 3}, {4, 1}, {7, 2}, {8, 3}, {8, 1}}, "mixed");
}

TEST(Search, StopFlag) {
  const std::string templ = "ACGTTACGTTACGTTACGTT";
  {
    int flag = 1;  // already set: nothing is examined
    CountingControl control(&flag, -1);
    SiteList list;
    searchBindingSites(list, {templ, 1, Upstream, "ACGTT", 0.0, 1}, &control);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(control.events, 0);
  }
  {
    // Anchored windows (ending in T) begin at 0, 4, 5, 9, ...; the flag is
    // raised at the second one's event.
    int flag = 0;
    CountingControl control(&flag, 2);
    SiteList list;
    searchBindingSites(list, {templ, 1, Upstream, "ACGTT", 0.0, 1}, &control);
    expectSites(list, {{0, 1}, {4, 1}}, "records so far stay");
    EXPECT_EQ(control.events, 2);
  }
  {
    // One event per anchored window, stored or not.
    int flag = 0;
    CountingControl control(&flag, -1);
    SiteList list;
    searchBindingSites(list, {"ACGTTGGGGT", 1, Upstream, "ACGTT", 0.99, 1}, &control);
    expectSites(list, {{0, 1}}, "threshold 0.99");
    EXPECT_EQ(control.events, 2) << "the windows ending at 4 and 9";
  }
}

}  // namespace
