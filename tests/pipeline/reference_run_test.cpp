// Whole runs through runPcr against the literal reference, byte for byte.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "tests/support/test_files.h"
#include "pipeline/run_procedure.h"
#include "tests/reference/literal_engine.h"
#include "tests/support/fake_dialog.h"

namespace fs = std::filesystem;

namespace {

using testfiles::slurp;
using testfiles::spit;

// Gives each test an empty folder and the idle StopFlag, then compares two results for one set of
// settings: the text built by the literal reference and the bytes of the file that
// runThroughDialog gets from onStartPcr. The reference goes first, and its failure ends the test.
// The tests also check that products were found, because two results without products would agree
// while proving little.
class ReferenceRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep test processes that run side by side out of each
    // other's folders.
    dir = fs::temp_directory_path() /
          ("tavo-refrun-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    // 1 is the value StopFlag has while no run is active, so each test starts from idle.
    StopFlag = 1;
  }
  void TearDown() override { fs::remove_all(dir); }

  // Runs the settings through runPcr with a recording dialog; the file's
  // bytes, or "" when no file was written.
  std::string runThroughDialog(RunSettings settings) {
    // The settings are a copy, so the result path set here does not reach the caller. The name
    // must be filled in too, as a press with an empty one ends in a message instead of a run.
    settings.resultDataPath = (dir / "result.txt").string();
    settings.resultDataName = "result.txt";
    // Without this, a run that writes nothing would hand back the bytes of the run before it.
    fs::remove(settings.resultDataPath);
    FakeDialog dialog(settings);
    onStartPcr(settings, dialog);
    return fs::exists(settings.resultDataPath) ? slurp(settings.resultDataPath) : "";
  }

  fs::path dir;
};

TEST_F(ReferenceRun, LambdaExampleMatchesByteForByte) {
  std::ifstream primers(std::string(TAVO_EXAMPLES_DIR) + "/lambda-primers.txt");
  RunSettings s;
  std::getline(primers, s.primer1);
  std::getline(primers, s.primer2);
  s.templateCount = 1;
  s.templatePaths = {std::string(TAVO_EXAMPLES_DIR) + "/lambda.fa"};
  std::string expected, error;
  ASSERT_TRUE(literal::runToResultFile(s, expected, error)) << error;
  EXPECT_EQ(runThroughDialog(s), expected);
  // The example's one product, as the reference sees it.
  EXPECT_NE(expected.find("\t500\t1\t1->2\t7130\t7629\t1.000000\t1.000000\t"), std::string::npos);
}

TEST_F(ReferenceRun, LambdaUnderOtherSettingsMatchesByteForByte) {
  std::ifstream primers(std::string(TAVO_EXAMPLES_DIR) + "/lambda-primers.txt");
  std::string p1, p2;
  std::getline(primers, p1);
  std::getline(primers, p2);
  const std::string lambda = std::string(TAVO_EXAMPLES_DIR) + "/lambda.fa";
  struct Case {
    const char* what;
    std::string p1, p2;
    double up, down, pa;
    std::uint32_t minP, maxP;
    int single;
    PaFormula formula;
    // Rows that leave the rule out get Exact; only the last row sets another.
    AnchorRule anchor = AnchorRule::Exact;
  } cases[] = {
      {"lower thresholds, mean", p1, p2, 0.75, 0.75, 0.6, 100, 10000, 0, PaMean},
      {"single primer, wide bounds", p1, p2, 0.78, 0.78, 0.5, 10, 9000, 1, PaProduct},
      {"degenerate primers", "GATGAGTTCGNGTCCGTRCAACTGG", "GGTTATCGAAAYCAGCCACAGCGCC", 0.8,
       0.8, 0.5, 200, 3200, 0, PaProduct},
      {"short primers", "GATGAGTTCG", "GGTTATCGAA", 0.85, 0.85, 0.8, 200, 3200, 0, PaProduct},
      {"degenerate 3' letters, anchored on their bases", "GATGAGTTCGTGTCCGTACAACTGK",
       "GGTTATCGAAATCAGCCACAGCGCY", 0.8, 0.8, 0.5, 200, 3200, 0, PaProduct, AnchorRule::Iupac},
  };
  for (const Case& c : cases) {
    RunSettings s;
    s.primer1 = c.p1;
    s.primer2 = c.p2;
    // The same file twice makes the run pass from one template to the next, so state left over
    // from the first would show as a difference.
    s.templateCount = 2;
    s.templatePaths = {lambda, lambda};
    s.upThreshold = c.up;
    s.downThreshold = c.down;
    s.paThreshold = c.pa;
    s.minProduct = c.minP;
    s.maxProduct = c.maxP;
    s.singlePrimer = c.single;
    s.paFormula = c.formula;
    s.anchor = c.anchor;
    std::string expected, error;
    ASSERT_TRUE(literal::runToResultFile(s, expected, error)) << error;
    EXPECT_EQ(expected.find("Pn: 0\r\n"), std::string::npos) << c.what << ": want products";
    EXPECT_EQ(runThroughDialog(s), expected) << c.what;
  }
}

TEST_F(ReferenceRun, RandomRunsMatchByteForByte) {
  // The fixed seed repeats the same runs each time. All values come from this one generator, so
  // adding or moving a draw changes every run after it.
  std::mt19937 rng(2024);
  // Repeating a letter in the list raises its share: in "ACGTACGTNacgt" N comes up about once in
  // 13.
  auto text = [&](std::size_t n, const char* letters) {
    const std::string l = letters;
    std::string s(n, ' ');
    for (char& c : s) c = l[rng() % l.size()];
    return s;
  };
  int withProducts = 0;
  for (int iter = 0; iter < 40; ++iter) {
    RunSettings s;
    // 4 to 9 letters, lower case on odd iterations, upper case with R and N on even ones.
    s.primer1 = text(4 + rng() % 6, iter % 2 ? "acgt" : "ACGTRN");
    s.primer2 = text(4 + rng() % 9, "ACGT");
    s.templateCount = 1 + static_cast<int>(rng() % 3);
    for (int t = 0; t < s.templateCount; ++t) {
      const fs::path p = dir / ("t" + std::to_string(t) + ".fa");
      // At least 100 letters, so the cut at 60 below leaves two non-empty lines.
      std::string body = text(100 + rng() % 700, "ACGTACGTNacgt");
      // Both layouts, CR/LF line ends.
      if (rng() % 2)
        body = ">template " + std::to_string(t) + "\r\n" + body.substr(0, 60) + "\r\n" + body.substr(60);
      spit(p, body);
      s.templatePaths.push_back(p.string());
    }
    const double th[] = {0.5, 0.7, 0.8, 0.9, 1.0};
    s.upThreshold = th[rng() % 5];
    s.downThreshold = th[rng() % 5];
    // Only the first four values are drawn, which gives 0.3, 0.5, 0.6 or 0.7.
    s.paThreshold = th[rng() % 4] - 0.2;
    // The bounds are drawn independently, 10 to 109 and 10 to 409, so the minimum can exceed the
    // maximum; the two sides must agree on that as well.
    s.minProduct = 10 + static_cast<std::uint32_t>(rng() % 100);
    s.maxProduct = 10 + static_cast<std::uint32_t>(rng() % 400);
    s.singlePrimer = static_cast<int>(rng() % 2);
    s.paFormula = rng() % 2 ? PaProduct : PaMean;
    std::string expected, error;
    ASSERT_TRUE(literal::runToResultFile(s, expected, error)) << error;
    ASSERT_EQ(runThroughDialog(s), expected) << "iteration " << iter;
    if (expected.find("Pn: 0\r\n") == std::string::npos) ++withProducts;
  }
  // At least 11 of the 40 runs must have products.
  EXPECT_GT(withProducts, 10) << "too few runs with products to compare";
}

}  // namespace
