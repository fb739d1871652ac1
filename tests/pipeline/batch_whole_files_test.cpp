// Whole files as templates in the streamed run: the existing templates, and
// files of several records refused when asked.
#include "tests/pipeline/batch_run_fixture.h"

namespace {

using namespace batchtest;

TEST_F(BatchRun, WholeFilesAreTheExistingTemplates) {
  std::mt19937 rng(7);
  const std::vector<PrimerPair> pairs = randomPanel(rng, 3);
  const std::vector<std::string> files = multiRecordFiles(rng, pairs, {3, 3, 3});
  settings.paThreshold = 0.65;
  settings.upThreshold = settings.downThreshold = 0.8;
  settings.templatePaths = files;
  settings.templateCount = 3;
  for (unsigned threads : {1u, 7u}) {
    BatchOptions options;
    options.threads = threads;
    options.chunkBases = 100;
    BatchResult result;
    std::string error;
    ASSERT_EQ(runBatch(settings, pairs, options, result, error), BatchOutcome::Done) << error;
    ASSERT_EQ(result.templates.size(), 3u);
    int products = 0;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      EXPECT_EQ(formatResultFile(result.result(i)), singleRun(pairs[i], files));
      products += result.pairs[i].products.count();
    }
    EXPECT_GT(products, 20);
  }
}

// A whole-file run asked to refuse files of several records refuses them
// exactly when the record-by-record reading finds a second record, at
// whatever piece that record starts and however the file is stored; the
// message names the file, and files of one record run as without the ask.
TEST_F(BatchRun, WholeFilesOfSeveralRecordsAreRefusedWhenAsked) {
  const std::string tail = std::string(300, 'C') + "\n";
  struct Case {
    const char* what;
    std::string text;
    bool several;
  } cases[] = {
      {"one record", ">a\nACGT\n" + tail, false},
      {"two records", ">a\nACGT\n>b\n" + tail, true},
      {"the second far into the file", ">a\n" + tail + tail + ">b\nAC\n", true},
      {"blank lines before the first", "\n\n>a\nAC\n>b\n" + tail, true},
      {"carriage returns", ">a\r\nAC\r>b\r\n" + tail, true},
      {"an empty second record at the end", ">a\n" + tail + ">", true},
      {"a > inside a line", ">a\nAC>GT\n" + tail, false},
      {"no header: one template", "ACGT\n>x\n" + tail, false},
      {"only a header", ">a\n", false},
  };
  const std::vector<PrimerPair> pairs = {{"p", "ACGTAC", "GTACGT"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string plain = (dir / "t.fa").string(), packed = (dir / "t.fa.gz").string();
    spit(plain, c.text);
    spit(packed, compressors::gzip(c.text));
    {
      // The record-by-record reading agrees with the table.
      TemplateStream stream;
      std::string error;
      ASSERT_TRUE(stream.open(plain, TemplateSplit::EachRecord, error)) << error;
      int records = 0;
      for (TemplateRecord r; stream.next(r, error); r = TemplateRecord()) ++records;
      ASSERT_EQ(records >= 2, c.several);
    }
    for (const std::string& path : {plain, packed})
      for (std::size_t pieceBytes : {std::size_t(0), std::size_t(7), std::size_t(64)}) {
        SCOPED_TRACE(path + " " + std::to_string(pieceBytes));
        settings.templatePaths = {path, path};
        settings.templateCount = 2;
        BatchOptions plainOptions;
        plainOptions.pieceBytes = pieceBytes;
        BatchResult expected;
        std::string error;
        ASSERT_EQ(runBatch(settings, pairs, plainOptions, expected, error), BatchOutcome::Done) << error;
        BatchOptions options = plainOptions;
        options.severalRecords = [](const std::string& file) { return "several in " + file; };
        BatchResult result;
        const BatchOutcome outcome = runBatch(settings, pairs, options, result, error);
        if (c.several) {
          EXPECT_EQ(outcome, BatchOutcome::Failed);
          EXPECT_EQ(error, "several in " + path);
          EXPECT_TRUE(result.templates.empty());
        } else {
          ASSERT_EQ(outcome, BatchOutcome::Done) << error;
          EXPECT_EQ(formatResultFile(result.result(0)), formatResultFile(expected.result(0)));
        }
        // An empty message only notes the file, once for each time it is
        // given, and the run goes on to the same result.
        std::vector<std::string> noted;
        BatchOptions noting = plainOptions;
        noting.severalRecords = [&noted](const std::string& file) {
          noted.push_back(file);
          return std::string();
        };
        BatchResult went;
        ASSERT_EQ(runBatch(settings, pairs, noting, went, error), BatchOutcome::Done) << error;
        const std::vector<std::string> twice = {path, path};
        EXPECT_EQ(noted, c.several ? twice : std::vector<std::string>());
        EXPECT_EQ(formatResultFile(went.result(0)), formatResultFile(expected.result(0)));
      }
  }
}

}  // namespace
