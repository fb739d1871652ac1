// The stretches of dropped templates kept for their products: any bytes
// asked for within a kept stretch are the template's, from memory or from
// the spill file (more of it than its read cache holds, read on several
// threads at once); bytes outside every stretch are not given.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "output/run_result.h"
#include "tests/support/test_files.h"

namespace {

class KeptStretches : public testfiles::ScratchDir {};

TEST_F(KeptStretches, BytesWithinAStretchAreTheTemplatesFromMemoryOrSpill) {
  std::mt19937 rng(5);
  // Three templates; the second holds most, so that the spill is larger
  // than its read cache.
  std::vector<std::string> templates;
  for (std::size_t n : {300000u, 12000000u, 50000u}) {
    std::string t(n, 'A');
    for (char& c : t) c = "ACGTN"[rng() % 5];
    templates.push_back(std::move(t));
  }
  struct Case {
    const char* what;
    std::uint64_t memoryBytes;
  } cases[] = {{"in memory", UINT64_MAX}, {"in the spill", 0}, {"both", 2000000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProductSequences kept;
    kept.setSpill(c.memoryBytes, {dir.string()});
    // Stretches out of order, overlapping and close ones joined, and one
    // past the template's end cut at it.
    std::vector<std::vector<Stretch>> stretches(templates.size());
    for (std::size_t t = 0; t < templates.size(); ++t) {
      const std::int64_t size = static_cast<std::int64_t>(templates[t].size());
      stretches[t] = {{size / 2, size / 2 + 5000}, {10, 20000}, {15000, 30000}, {30100, 31000},
                      {size - 100, size + 50}};
      if (t == 1) stretches[t].push_back({1000000, 10000000});
      std::vector<Stretch> given = stretches[t];
      std::string error;
      ASSERT_TRUE(kept.keep(static_cast<std::int32_t>(t + 1), templates[t], given, error)) << error;
    }
    std::string error;
    ASSERT_TRUE(kept.finish(error)) << error;
    EXPECT_LE(kept.memoryBytes(), c.memoryBytes);
    if (c.memoryBytes < 9000000) EXPECT_GE(kept.spilledBytes(), 9000000u);  // more than the cache
    EXPECT_TRUE(listing().empty());  // the spill has no name

    // Reads all over the stretches, on four threads at once.
    auto reads = [&](unsigned seed, int& wrong) {
      std::mt19937 r(seed);
      for (int k = 0; k < 20000; ++k) {
        const std::size_t t = r() % templates.size();
        const std::vector<Stretch>& ss = stretches[t];
        const Stretch s = ss[r() % ss.size()];
        const std::int64_t end = std::min<std::int64_t>(s.end, static_cast<std::int64_t>(templates[t].size()));
        const std::int64_t begin = s.begin + static_cast<std::int64_t>(r() % static_cast<std::uint64_t>(end - s.begin));
        const std::size_t length = 1 + r() % static_cast<std::size_t>(std::min<std::int64_t>(3000, end - begin));
        const int slot = static_cast<int>(r() % ProductSequences::kSlots);
        const std::string_view got = kept.bytes(static_cast<std::int32_t>(t + 1), begin, length, slot);
        if (got != std::string_view(templates[t]).substr(static_cast<std::size_t>(begin), length)) ++wrong;
      }
    };
    int wrong[4] = {};
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < 4; ++i) threads.emplace_back(reads, 100 + i, std::ref(wrong[i]));
    for (std::thread& t : threads) t.join();
    for (int w : wrong) EXPECT_EQ(w, 0);

    // Not within one kept stretch: nothing.
    EXPECT_TRUE(kept.bytes(1, 32000, 10, 0).empty());      // between stretches
    EXPECT_TRUE(kept.bytes(1, 30990, 20, 0).empty());      // past a stretch's end
    EXPECT_TRUE(kept.bytes(4, 10, 5, 0).empty());          // no such template
    EXPECT_TRUE(kept.bytes(2, 5, 5, 0).empty());           // before the first stretch
    EXPECT_EQ(kept.bytes(1, 10, 30990, 0), std::string_view(templates[0]).substr(10, 30990));  // joined
  }
}

}  // namespace
