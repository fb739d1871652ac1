// The run's list of searches, the identity of a search, and the block loop
// every search goes through.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/control.h"
#include "engine/search_job.h"
#include "engine/site_scan.h"
#include "engine/sites.h"

namespace {

TEST(SearchJobs, RunOrderPerTemplate) {
  const std::string t1 = "ACGTACGTAC", t2 = "TTTTGGGG";
  const std::string pm1 = "ACG", pm2 = "GGT", rc1 = "CGT", rc2 = "ACC";
  const std::vector<SearchJob> jobs =
      runSearchJobs({t1, t2}, {pm1, pm2, rc1, rc2}, 0.75, 0.5);
  struct Expected {
    const std::string* sequence;
    std::int32_t templateNumber, direction;
    const std::string* primer;
    double threshold;
    std::int32_t primerNumber;
  } expected[] = {
      {&t1, 1, Upstream, &pm1, 0.75, 1},   {&t1, 1, Upstream, &pm2, 0.75, 2},
      {&t1, 1, Downstream, &rc1, 0.5, 1},  {&t1, 1, Downstream, &rc2, 0.5, 2},
      {&t2, 2, Upstream, &pm1, 0.75, 1},   {&t2, 2, Upstream, &pm2, 0.75, 2},
      {&t2, 2, Downstream, &rc1, 0.5, 1},  {&t2, 2, Downstream, &rc2, 0.5, 2},
  };
  ASSERT_EQ(jobs.size(), std::size(expected));
  ASSERT_EQ(jobs.size(), 2 * kSearchesPerTemplate);
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const Expected& e = expected[i];
    const SearchJob& j = jobs[i];
    // The jobs view the caller's memory; they hold no copies.
    EXPECT_EQ(j.sequence.data(), e.sequence->data()) << i;
    EXPECT_EQ(j.sequence.size(), e.sequence->size()) << i;
    EXPECT_EQ(j.primer.data(), e.primer->data()) << i;
    EXPECT_EQ(j.templateNumber, e.templateNumber) << i;
    EXPECT_EQ(j.direction, e.direction) << i;
    EXPECT_EQ(j.threshold, e.threshold) << i;
    EXPECT_EQ(j.primerNumber, e.primerNumber) << i;
  }
  EXPECT_TRUE(runSearchJobs({}, {pm1, pm2, rc1, rc2}, 0.75, 0.5).empty());

  const std::vector<SearchJob> single = withoutPrimer2(jobs);
  ASSERT_EQ(single.size(), 4u);
  for (std::size_t i = 0; i < single.size(); ++i) {
    // Primer1 upstream, Primer1 downstream, template by template.
    EXPECT_TRUE(sameSearch(single[i], jobs[2 * i])) << i;
  }
}

TEST(SearchJobs, SameSearchNeedsTheSameMemoryAndValues) {
  const std::string templ = "ACGTACGTAC", copy = templ, primer = "ACG";
  const SearchJob job{templ, 1, Upstream, primer, 0.5, 1};
  struct Case {
    const char* what;
    SearchJob other;
    bool same;
  } cases[] = {
      {"itself", job, true},
      {"an equal primer elsewhere", {templ, 1, Upstream, std::string_view("ACG"), 0.5, 1}, true},
      {"an equal template elsewhere", {copy, 1, Upstream, primer, 0.5, 1}, false},
      {"a shorter view of the template", {std::string_view(templ).substr(0, 9), 1, Upstream, primer, 0.5, 1}, false},
      {"another template number", {templ, 2, Upstream, primer, 0.5, 1}, false},
      {"another direction", {templ, 1, Downstream, primer, 0.5, 1}, false},
      {"another primer", {templ, 1, Upstream, std::string_view("ACT"), 0.5, 1}, false},
      {"another threshold", {templ, 1, Upstream, primer, 0.25, 1}, false},
      {"-0 for +0 is another threshold", {templ, 1, Upstream, primer, -0.0, 1}, false},
      {"another primer number", {templ, 1, Upstream, primer, 0.5, 2}, false},
  };
  const SearchJob zero{templ, 1, Upstream, primer, 0.0, 1};
  for (const Case& c : cases) {
    const SearchJob& a = std::strstr(c.what, "-0") ? zero : job;
    EXPECT_EQ(sameSearch(a, c.other), c.same) << c.what;
    EXPECT_EQ(sameSearch(c.other, a), c.same) << c.what;
  }
  // A NaN threshold is the same search as itself (bits, not values).
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(sameSearch({templ, 1, Upstream, primer, nan, 1}, {templ, 1, Upstream, primer, nan, 1}));
}

TEST(SearchJobs, WindowCount) {
  const std::string templ(10, 'A');
  EXPECT_EQ((SearchJob{templ, 1, Upstream, "AAAA", 0, 1}).windowCount(), 7);
  EXPECT_EQ((SearchJob{templ, 1, Upstream, templ, 0, 1}).windowCount(), 1);
  EXPECT_EQ((SearchJob{"AAA", 1, Upstream, "AAAA", 0, 1}).windowCount(), 0);
  EXPECT_EQ((SearchJob{"", 1, Upstream, "AAAA", 0, 1}).windowCount(), -3);
}

// The block loop hands over every site of the range once, in ascending
// order, whatever the range's offset to the block size, with the plan and
// with the literal loop alike.
TEST(SearchBlocks, BlocksJoinToTheWholeRange) {
  std::mt19937 rng(11);
  std::string templ(3 * sitescan::kSearchBlock + 777, 'A');
  for (char& c : templ) c = "ACGTN"[rng() % 5];
  const std::string primer = "ACGTAC";
  for (const double threshold : {0.0, 0.6}) {
    const SearchJob job{templ, 4, Downstream, primer, threshold, 2};
    const std::unique_ptr<sitescan::ScanPlan> plan = sitescan::planFor(job);
    ASSERT_NE(plan, nullptr);
    for (const sitescan::ScanPlan* p : {static_cast<const sitescan::ScanPlan*>(plan.get()), static_cast<const sitescan::ScanPlan*>(nullptr)}) {
      for (const auto& [first, end] : {std::pair<std::int64_t, std::int64_t>{0, job.windowCount()},
                                       {12345, 2 * sitescan::kSearchBlock + 99},
                                       {sitescan::kSearchBlock, sitescan::kSearchBlock + 1},
                                       {500, 500}}) {
        std::vector<BindingSite> whole;
        ASSERT_TRUE(sitescan::findSites(sitescan::bestKernel(), p, job, whole, nullptr, first, end));
        std::vector<BindingSite> joined;
        int calls = 0;
        ASSERT_TRUE(sitescan::searchBlocks(job, p, nullptr, first, end,
                                           [&](const std::vector<BindingSite>& block) {
                                             ++calls;
                                             joined.insert(joined.end(), block.begin(), block.end());
                                           }));
        const std::int64_t blocks = (end - first + sitescan::kSearchBlock - 1) / sitescan::kSearchBlock;
        EXPECT_EQ(calls, blocks) << first << " " << end;
        ASSERT_EQ(joined.size(), whole.size()) << first << " " << end;
        for (std::size_t i = 0; i < whole.size(); ++i) {
          EXPECT_EQ(joined[i].begin, whole[i].begin);
          EXPECT_EQ(std::memcmp(&joined[i].score, &whole[i].score, sizeof(double)), 0);
          EXPECT_GE(joined[i].begin, first);
          EXPECT_LT(joined[i].begin, end);
        }
        if (threshold == 0.0 && end > first + 1000) {
          EXPECT_GT(whole.size(), 100u);
        }
      }
    }
  }
}

// A stop ends the loop after the block in which it came: the sites found
// up to the stop are handed over and no later block is searched.
TEST(SearchBlocks, StopEndsTheLoop) {
  // The interface's first event asks for the stop.
  struct StopAtFirstEvent : RunControl {
    int flag = 0;
    explicit StopAtFirstEvent(std::uint32_t interval) : RunControl(&flag, interval) {}
    void processPendingEvent() override { flag = 1; }
  };
  const std::string templ(2 * sitescan::kSearchBlock + 50, 'A');
  const SearchJob job{templ, 1, Upstream, "AAAA", 0.0, 1};
  const std::unique_ptr<sitescan::ScanPlan> plan = sitescan::planFor(job);
  for (const sitescan::ScanPlan* p : {static_cast<const sitescan::ScanPlan*>(plan.get()), static_cast<const sitescan::ScanPlan*>(nullptr)}) {
    StopAtFirstEvent control(static_cast<std::uint32_t>(sitescan::kSearchBlock + 10));
    std::vector<std::int32_t> begins;
    int calls = 0;
    EXPECT_FALSE(sitescan::searchBlocks(job, p, &control, 0, job.windowCount(),
                                        [&](const std::vector<BindingSite>& block) {
                                          ++calls;
                                          for (const BindingSite& s : block) begins.push_back(s.begin);
                                        }));
    EXPECT_EQ(calls, 2);
    // Every window is anchored and stored; the stop follows the event of
    // window kSearchBlock + 9.
    ASSERT_EQ(begins.size(), static_cast<std::size_t>(sitescan::kSearchBlock + 10));
    EXPECT_EQ(begins.back(), sitescan::kSearchBlock + 9);
  }
}

// Searches of one template made together (one encoding of each block for
// all of them) find, search by search, exactly the sites each finds alone:
// primers of different lengths, anchors and directions, on a template of
// long stretches of bases with planted sites, a few N runs (blocks the shared
// codes cannot take) and ranges that start and end anywhere.
TEST(SearchTogether, EachSearchFindsWhatItFindsAlone) {
  std::mt19937 rng(29);
  const std::vector<std::string> primers = {"AGAGTTTGATCMTGGCTCAG", "GGTTACCTTGTTACGACTT",
                                            "ACGTTGCAGGTAC",        "TTGCAACGTCAGGNNAC",
                                            "CTGAGCCAKGATCAAACTCT", "GATTTCGATAACCAACGTTAGGCAT",
                                            "AGAGTTTGATCMTGGCTCAK", "YTGAGCCAKGATCAAACTCT"};
  std::string templ(150000, 'A');
  for (char& c : templ) c = "ACGT"[rng() % 4];
  for (int k = 0; k < 600; ++k) {
    const std::string& p = primers[rng() % primers.size()];
    std::string site;
    for (char c : p) site.push_back(c == 'A' || c == 'C' || c == 'G' || c == 'T' ? c : 'A');
    if (rng() % 4 == 0) site[rng() % site.size()] = "ACGT"[rng() % 4];
    templ.replace(rng() % (templ.size() - site.size()), site.size(), site);
  }
  for (std::size_t at : {40000u, 90001u}) templ.replace(at, 7, "NNNNNNN");
  std::vector<SearchJob> jobs;
  std::vector<std::unique_ptr<sitescan::ScanPlan>> owned;
  std::vector<const sitescan::ScanPlan*> plans;
  for (std::size_t i = 0; i < primers.size(); ++i) {
    const std::int32_t direction = i % 2 ? Downstream : Upstream;
    // The last two end in a degenerate 3' letter, taken on each of its bases.
    jobs.push_back({templ, 3, direction, primers[i], i < 3 ? 0.8 : 0.6,
                    static_cast<std::int32_t>(1 + i % 2),
                    i >= 6 ? AnchorRule::Iupac : AnchorRule::Exact});
    owned.push_back(sitescan::planFor(jobs.back()));
    plans.push_back(owned.back().get());
  }
  plans[5] = nullptr;  // a literal search among them
  const std::int64_t n = static_cast<std::int64_t>(templ.size());
  int sites = 0;
  for (const auto& [first, end] : {std::pair<std::int64_t, std::int64_t>{0, n}, {4097, 70001},
                                   {n - 5000, n}, {123, 124}}) {
    std::vector<std::vector<BindingSite>> together(jobs.size());
    sitescan::searchTogether(jobs.data(), plans.data(), jobs.size(), first, end,
                             [&](std::size_t i, const std::vector<BindingSite>& block) {
                               together[i].insert(together[i].end(), block.begin(), block.end());
                             });
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      std::vector<BindingSite> alone;
      ASSERT_TRUE(sitescan::searchBlocks(jobs[i], plans[i], nullptr, first, end,
                                         [&](const std::vector<BindingSite>& block) {
                                           alone.insert(alone.end(), block.begin(), block.end());
                                         }));
      ASSERT_EQ(together[i].size(), alone.size()) << i << " " << first << " " << end;
      for (std::size_t k = 0; k < alone.size(); ++k) {
        EXPECT_EQ(together[i][k].begin, alone[k].begin);
        EXPECT_EQ(together[i][k].window.data(), alone[k].window.data());
        EXPECT_EQ(std::memcmp(&together[i][k].score, &alone[k].score, sizeof(double)), 0);
        EXPECT_EQ(together[i][k].primerNumber, alone[k].primerNumber);
      }
      sites += static_cast<int>(alone.size());
      // And what the portable kernel finds (held to the literal loop elsewhere).
      std::vector<BindingSite> portable;
      sitescan::findSites(sitescan::Kernel::Portable, plans[i], jobs[i], portable, nullptr, first, end);
      ASSERT_EQ(together[i].size(), portable.size()) << i << " " << first << " " << end;
      for (std::size_t k = 0; k < portable.size(); ++k) {
        EXPECT_EQ(together[i][k].begin, portable[k].begin);
        EXPECT_EQ(std::memcmp(&together[i][k].score, &portable[k].score, sizeof(double)), 0);
      }
    }
  }
  EXPECT_GT(sites, 1000);
}

}  // namespace
