// The driver on threads (the command line) against the dialog's run on one:
// the same result file, over templates long enough to be cut into chunks.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/alphabet.h"
#include "output/result_writer.h"
#include "pipeline/batch_run.h"
#include "pipeline/run_procedure.h"
#include "tests/reference/literal_engine.h"
#include "tests/support/fake_dialog.h"
#include "tests/support/test_files.h"

namespace {

using testfiles::slurp;
using testfiles::spit;

// The settings' pair, run by the driver on `threads` threads into a result
// file, as the command line runs it.
bool runOnThreads(const RunSettings& settings, unsigned threads, const std::string& path,
                  TemplateSplit split = TemplateSplit::WholeFile) {
  const std::vector<PrimerPair> pairs = {
      {"pair", settings.primer1, settings.primer2, settings.minProduct, settings.maxProduct}};
  BatchOptions options;
  options.threads = threads;
  options.split = split;
  BatchResult batch;
  std::string error;
  if (runBatch(settings, pairs, options, batch, error) != BatchOutcome::Done) return false;
  return writeResultFile(path, batch.result(0), nullptr, error);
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

TEST_F(ParallelRun, SameFileAsTheDialogsRun) {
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

    for (unsigned threads : {1u, 2u, 3u, 8u}) {
      const std::string many = (dir / "many.txt").string();
      ASSERT_TRUE(runOnThreads(settings, threads, many));
      EXPECT_TRUE(slurp(many) == expected) << threads << " threads, single " << single;
    }
  }
}

// The dialog's run with time-sliced events searches a template's searches
// in one shared pass, block by block as the template is read, ending it in
// the first step; with events at every point, each step makes its own. The
// same file either way, also when "Single primer" changes during the run,
// and over templates of several blocks (the later ones searched while the
// first one's steps have not begun).
class SlicedDialog : public FakeDialog {
 public:
  using FakeDialog::FakeDialog;
  int eventSliceMilliseconds() const override { return 20; }
};

TEST_F(ParallelRun, SlicedDialogSearchesInOnePassWithTheSameFile) {
  struct Case {
    const char* what;
    int single;          // at the start
    const char* toggle;  // after this step's "Done.", "Single primer" flips
  } cases[] = {
      {"both primers", 0, nullptr},
      {"single primer", 1, nullptr},
      {"single primer ticked during the run", 0, "Upstream search with PM1..\tDone.\r\n"},
      {"single primer unticked during the run", 1, "Upstream search with PM1..\tDone.\r\n"},
  };
  // Longer than two blocks of the shared pass, with sites on and near the
  // blocks' borders.
  std::mt19937 rng(7);
  std::string longer(2'300'000, 'A');
  for (char& c : longer) c = "ACGT"[rng() % 4];
  for (int i = 0; i < 600; ++i) {
    const std::string& p = i % 2 ? settings.primer1 : settings.primer2;
    const std::string site = i % 4 < 2 ? p : reverseComplement(p);
    longer.replace(rng() % (longer.size() - site.size()), site.size(), site);
  }
  for (std::size_t block : {1u << 20, 2u << 20})
    for (std::size_t at : {block - 14, block - 6, block, block + 3}) {
      longer.replace(at, settings.primer1.size(), at % 2 ? settings.primer1 : reverseComplement(settings.primer2));
      longer.replace(at + 700, settings.primer2.size(), at % 2 ? reverseComplement(settings.primer2) : settings.primer1);
    }
  spit(dir / "longer.fa", ">longer\n" + longer + "\n");
  const std::vector<std::string> withLonger = {(dir / "longer.fa").string(), (dir / "lambda.fa").string(),
                                               (dir / "longer.fa").string()};
  for (const std::vector<std::string>& paths : {settings.templatePaths, withLonger})
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SCOPED_TRACE(paths.size());
    settings.templatePaths = paths;
    settings.templateCount = static_cast<std::int32_t>(paths.size());
    std::string files[2];
    std::vector<std::string> logs[2];
    for (int sliced : {0, 1}) {
      settings.singlePrimer = c.single;
      settings.resultDataPath = (dir / (sliced ? "sliced.txt" : "every.txt")).string();
      std::unique_ptr<FakeDialog> d;
      if (sliced)
        d = std::make_unique<SlicedDialog>(settings);
      else
        d = std::make_unique<FakeDialog>(settings);
      FakeDialog& dialog = *d;
      bool flipped = false;
      dialog.onEvent = [&](int) {
        if (c.toggle && !flipped && dialog.log.size() >= std::strlen(c.toggle) &&
            dialog.log.compare(dialog.log.size() - std::strlen(c.toggle), std::string::npos,
                               c.toggle) == 0) {
          settings.singlePrimer = !settings.singlePrimer;
          flipped = true;
        }
      };
      ASSERT_TRUE(runPcr(settings, dialog)) << (dialog.messages.empty() ? "" : dialog.messages[0]);
      files[sliced] = slurp(settings.resultDataPath);
      logs[sliced] = dialog.logs;
    }
    ASSERT_NE(files[0].find("Pn: "), std::string::npos);
    EXPECT_TRUE(files[0] == files[1]);
    EXPECT_EQ(logs[0], logs[1]) << "the same steps, in the same order";
  }
}

}  // namespace

namespace {

// Records of every size as templates: most far below a task's worth of work
// (their copies, searches and predictions run on the driver's thread, where
// a thread's wake-up would cost more), some above it, interleaved so that
// tasks on the pool and work done in place finish in every order. Cut from
// lambda so that the 500 bp product lies in many of them, at every offset.
TEST_F(ParallelRun, RecordsSmallAndLargeGiveTheOneThreadFile) {
  const std::string lambda = slurp(std::string(TAVO_EXAMPLES_DIR) + "/lambda.fa");
  std::string seq;
  for (std::size_t at = lambda.find('\n') + 1; at < lambda.size();) {
    const std::size_t end = std::min(lambda.find('\n', at), lambda.size());
    seq.append(lambda, at, end - at);
    at = end + 1;
  }
  std::string records;
  std::mt19937 rng(7);
  // From about the product's start (7130), lengths from 520 bp to 40 kbp.
  const std::size_t lengths[] = {520, 700, 40000, 600, 18000, 530, 16500, 900, 4000, 25000};
  for (int i = 0; i < 300; ++i) {
    const std::size_t n = lengths[i % std::size(lengths)];
    const std::size_t begin = 7129 - std::min<std::size_t>(7129, rng() % (n - 500 + 1));
    records += ">r" + std::to_string(i) + "\n" + seq.substr(begin, n) + "\n";
  }
  spit(dir / "records.fa", records);
  settings.primer1 = "GATGAGTTCGTGTCCGTACAACTGG";
  settings.primer2 = "GGTTATCGAAATCAGCCACAGCGCC";
  settings.templatePaths = {(dir / "records.fa").string(), (dir / "lambda.fa").string()};
  settings.templateCount = 2;
  const std::string onePath = (dir / "one.txt").string();
  ASSERT_TRUE(runOnThreads(settings, 1, onePath, TemplateSplit::EachRecord));
  const std::string expected = slurp(onePath);
  // Every record holds the product (the long ones other 500 bp products too),
  // lambda once more.
  std::size_t products = 0;
  for (std::size_t at = 0; (at = expected.find("\t500\t", at)) != std::string::npos; ++at) ++products;
  ASSERT_GE(products, 301u);
  for (unsigned threads : {2u, 3u, 8u, 15u}) {
    const std::string many = (dir / "many.txt").string();
    ASSERT_TRUE(runOnThreads(settings, threads, many, TemplateSplit::EachRecord));
    EXPECT_TRUE(slurp(many) == expected) << threads << " threads";
  }
}

}  // namespace
