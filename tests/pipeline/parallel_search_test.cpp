// The command line's threaded searches: the same result file, log texts and
// bars as one thread, over templates long enough to be cut into chunks.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/alphabet.h"
#include "pipeline/parallel_search.h"
#include "pipeline/run_procedure.h"
#include "tests/reference/literal_engine.h"
#include "tests/support/fake_dialog.h"
#include "tests/support/test_files.h"

namespace {

using testfiles::slurp;
using testfiles::spit;

class ThreadedDialog : public FakeDialog {
 public:
  ThreadedDialog(RunSettings& settings, unsigned threads) : FakeDialog(settings), pool(threads) {}
  SearchAhead* searchAhead() override { return &pool; }
  ParallelSearch pool;
};

// The calls a run makes, without the engine's event points (a threaded
// search has none: it runs before the step that reports it).
std::vector<std::string> withoutEvents(const std::vector<std::string>& calls) {
  std::vector<std::string> out;
  for (const std::string& c : calls)
    if (c != "event") out.push_back(c);
  return out;
}

class ParallelRun : public testfiles::ScratchDir {
 protected:
  void SetUp() override {
    ScratchDir::SetUp();
    StopFlag = 1;
    std::mt19937 rng(31);
    const std::string p1 = "ACGTTGCAGGTA", p2 = "TTGCAACGTCAGG";
    // A long random template with planted primer sites in both orientations,
    // so that sites and products fall on and near the chunk borders.
    std::string big(700000, 'A');
    for (char& c : big) c = "ACGT"[rng() % 4];
    for (int i = 0; i < 400; ++i) {
      const std::string& p = i % 2 ? p1 : p2;
      const std::string site = i % 4 < 2 ? p : reverseComplement(p);
      big.replace(rng() % (big.size() - site.size()), site.size(), site);
    }
    for (std::size_t at : {262144u - 5u, 262144u, 524288u - 12u})  // chunk borders
      big.replace(at, p1.size(), p1);
    spit(dir / "big.fa", ">big\n" + big + "\n");
    spit(dir / "short.txt", "ACGT");
    spit(dir / "empty.txt", "");
    spit(dir / "lambda.fa", slurp(std::string(TAVO_EXAMPLES_DIR) + "/lambda.fa"));
    settings.primer1 = p1;
    settings.primer2 = p2;
    settings.templatePaths = {(dir / "big.fa").string(), (dir / "short.txt").string(),
                              (dir / "lambda.fa").string(), (dir / "empty.txt").string(),
                              (dir / "big.fa").string()};
    settings.templateCount = static_cast<std::int32_t>(settings.templatePaths.size());
    settings.upThreshold = 0.9;
    settings.downThreshold = 0.85;
    settings.paThreshold = 0.75;
    settings.resultDataName = "r.txt";
  }

  RunSettings settings;
};

TEST_F(ParallelRun, SameFileLogAndBarsAsOneThread) {
  for (int single : {0, 1}) {
    settings.singlePrimer = single;
    settings.resultDataPath = (dir / "one.txt").string();
    FakeDialog one(settings);
    ASSERT_TRUE(runPcr(settings, one));
    const std::string expected = slurp(dir / "one.txt");
    ASSERT_NE(expected.find("Pn: "), std::string::npos);
    ASSERT_EQ(expected.find("Pn: 0\r"), std::string::npos) << "the run should find products";

    std::string literalFile, error;
    ASSERT_TRUE(literal::runToResultFile(settings, literalFile, error)) << error;
    EXPECT_TRUE(literalFile == expected) << "one thread against the literal run";

    for (unsigned threads : {2u, 3u, 8u}) {
      settings.resultDataPath = (dir / "many.txt").string();
      ThreadedDialog many(settings, threads);
      ASSERT_TRUE(runPcr(settings, many));
      EXPECT_TRUE(slurp(dir / "many.txt") == expected) << threads << " threads, single " << single;
      EXPECT_EQ(withoutEvents(many.calls), withoutEvents(one.calls)) << threads << " threads";
      EXPECT_EQ(many.logs, one.logs);
    }
  }
}

TEST_F(ParallelRun, UnplannedSearchIsMadeByTheRun) {
  // The plan is made as "Single primer" stands at the start; when it is
  // switched off during the run, the Primer2 searches that were not
  // planned are made by the run itself.
  settings.singlePrimer = 0;
  settings.resultDataPath = (dir / "one.txt").string();
  FakeDialog one(settings);
  ASSERT_TRUE(runPcr(settings, one));

  settings.singlePrimer = 1;
  settings.resultDataPath = (dir / "many.txt").string();
  ThreadedDialog many(settings, 4);
  bool switched = false;
  many.onEvent = [&](int) {
    if (!switched && many.log.find("Initializing data..\tDone.") != std::string::npos) {
      settings.singlePrimer = 0;
      switched = true;
    }
  };
  ASSERT_TRUE(runPcr(settings, many));
  EXPECT_TRUE(switched);
  EXPECT_TRUE(slurp(dir / "many.txt") == slurp(dir / "one.txt"));
}

}  // namespace
