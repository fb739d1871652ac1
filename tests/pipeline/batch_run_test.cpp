// The streamed panel run against the existing run of one pair over
// templates in files of their own: the same result file bytes for every
// pair, whatever the threads, chunk sizes and read sizes.
#include "tests/pipeline/batch_run_fixture.h"

namespace {

using namespace batchtest;

TEST_F(BatchRun, EveryPairAsItsOwnRunOverTheCutRecords) {
  std::mt19937 rng(2024);
  const std::vector<PrimerPair> pairs = randomPanel(rng, 6);
  std::vector<std::string> files = multiRecordFiles(rng, pairs, {4, 7, 10});
  // A file without a header is one template; so is an empty file.
  files.push_back((dir / "bare.txt").string());
  spit(files.back(), "1 " + plantedSequence(rng, 3000, pairs) + "\r\n>not a record\n");
  files.push_back((dir / "empty.txt").string());
  spit(files.back(), "");
  const std::vector<std::string> cut = cutIntoFiles(files);

  searchPlanted(files);

  struct Case {
    unsigned threads;
    std::size_t chunkBases, pieceBytes;
    int singlePrimer;
    PaFormula formula;
  };
  const Case cases[] = {
      {1, 0, 0, 0, PaFormula::Product},     {2, 1, 1, 0, PaFormula::Product},
      {7, 13, 7, 0, PaFormula::Mean},       {7, 300, 64, 1, PaFormula::Product},
      {2, 4096, 3, 1, PaFormula::Mean},
  };
  int products = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("threads " + std::to_string(c.threads) + ", chunk " +
                 std::to_string(c.chunkBases) + ", piece " + std::to_string(c.pieceBytes));
    settings.singlePrimer = c.singlePrimer;
    settings.paFormula = c.formula;
    BatchOptions options;
    options.threads = c.threads;
    options.chunkBases = c.chunkBases;
    options.pieceBytes = c.pieceBytes;
    expectSeparateRuns(pairs, cut, options, products);
  }
  EXPECT_GT(products, 50);  // the planted sites do pair
}

TEST_F(BatchRun, PairsOfLongTemplatesPredictedAsTheirSearchesEnd) {
  // On templates long enough for one pair a prediction task, each pair's
  // prediction starts once its own searches are done, while the other
  // pairs' searches still run: the results stay those of separate runs.
  std::mt19937 rng(31);
  const std::vector<PrimerPair> pairs = randomPanel(rng, 9);
  const std::string path = (dir / "long.fa").string();
  spit(path, ">long one\n" + inLines(plantedSequence(rng, 90000, pairs), 60, "\n") + ">long two\n" +
                 inLines(plantedSequence(rng, 70000, pairs), 70, "\r\n"));
  const std::vector<std::string> cut = cutIntoFiles({path});
  searchPlanted({path});
  int products = 0;
  for (const auto& [threads, chunkBases] : {std::pair<unsigned, std::size_t>{1, 0}, {3, 5000}, {8, 20000}}) {
    SCOPED_TRACE("threads " + std::to_string(threads) + ", chunk " + std::to_string(chunkBases));
    BatchOptions options;
    options.threads = threads;
    options.chunkBases = chunkBases;
    expectSeparateRuns(pairs, cut, options, products);
  }
  EXPECT_GT(products, 100);
}

TEST_F(BatchRun, GroupsOfSearchesCutIntoSpansGiveTheSeparateRunsResults) {
  // Fifteen pairs are 60 searches: two groups sharing each block's codes.
  // On more threads than groups, each group's chunk is cut into spans (as
  // many as the threads ask for, down to the task work), whose sites must
  // join in window order whatever order the threads finish them in; sites
  // planted across the borders.
  std::mt19937 rng(77);
  const std::vector<PrimerPair> pairs = randomPanel(rng, 15);
  const std::string path = (dir / "spans.fa").string();
  spit(path, ">spans one\n" + inLines(plantedSequence(rng, 16000, pairs), 60, "\n") + ">spans two\n" +
                 inLines(plantedSequence(rng, 6000, pairs), 61, "\n"));
  const std::vector<std::string> cut = cutIntoFiles({path});
  searchPlanted({path});
  struct Case {
    unsigned threads;
    std::size_t chunkBases;
    std::uint64_t taskWork;
  };
  const Case cases[] = {{1, 0, 30 * 700}, {4, 0, 30 * 333}, {8, 7000, 30 * 97}, {16, 5000, 30 * 41}, {6, 0, 0}};
  int products = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("threads " + std::to_string(c.threads) + ", chunk " + std::to_string(c.chunkBases) +
                 ", task work " + std::to_string(c.taskWork));
    BatchOptions options;
    options.threads = c.threads;
    options.chunkBases = c.chunkBases;
    options.taskWork = c.taskWork;
    expectSeparateRuns(pairs, cut, options, products);
  }
  EXPECT_GT(products, 100);
}


TEST_F(BatchRun, GroupsOfWholePairsInAnyOrderGiveTheSeparateRunsResults) {
  // Nineteen pairs are 76 searches (38 with the first primers only): groups
  // of whole pairs where a pair fits in a group, of single searches where
  // the threads ask for more groups than there are pairs. The searches run
  // group after group over the chunks (on one thread once the record is
  // read), and each pair is predicted as its group ends: on a circle too,
  // with the products across its origin, and on a record long enough for a
  // prediction task per pair.
  std::mt19937 rng(1225);
  const std::vector<PrimerPair> pairs = randomPanel(rng, 19);
  const std::string path = (dir / "groups.fa").string();
  spit(path, ">ring circular=true\n" + inLines(plantedSequence(rng, 12000, pairs), 60, "\n") +
                 ">line\n" + inLines(plantedSequence(rng, 70000, pairs), 70, "\n") + ">short\n" +
                 inLines(plantedSequence(rng, 900, pairs), 80, "\n"));
  const std::vector<std::string> cut = cutIntoFiles({path});
  searchPlanted({path});
  settings.eachRecord = 1;  // the separate runs' records searched as circles too
  struct Case {
    unsigned threads;
    std::size_t chunkBases;
    std::uint64_t taskWork;
    int singlePrimer;
    Circular circular;
  };
  const Case cases[] = {
      {1, 0, 30 * 700, 0, Circular::None},   // three groups of whole pairs, one thread
      {1, 4000, 30 * 700, 1, Circular::All},  // two groups of first primers, chunks across the origin
      {6, 5000, 30 * 300, 0, Circular::Marked},  // groups cut into spans
      {12, 0, 0, 0, Circular::Marked},        // a group a pair on the short record
      {40, 0, 0, 1, Circular::All},           // more groups than pairs: a pair's searches apart
  };
  int products = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("threads " + std::to_string(c.threads) + ", chunk " + std::to_string(c.chunkBases) +
                 ", task work " + std::to_string(c.taskWork) + ", single " +
                 std::to_string(c.singlePrimer) + ", circular " +
                 std::to_string(static_cast<int>(c.circular)));
    settings.singlePrimer = c.singlePrimer;
    settings.circular = c.circular;
    BatchOptions options;
    options.threads = c.threads;
    options.chunkBases = c.chunkBases;
    options.taskWork = c.taskWork;
    expectSeparateRuns(pairs, cut, options, products);
  }
  EXPECT_GT(products, 200);
}

TEST_F(BatchRun, CompressedAndPipedFilesGiveThePlainFilesResults) {
  std::mt19937 rng(99);
  const std::vector<PrimerPair> pairs = randomPanel(rng, 3);
  const std::string text = multiRecordFile(rng, pairs, 9);
  const std::string plain = (dir / "plain.fa").string();
  spit(plain, text);
  settings.paThreshold = 0.65;
  settings.templateCount = 1;

  BatchOptions options;
  options.split = TemplateSplit::EachRecord;
  options.threads = 3;
  options.pieceBytes = 97;
  options.chunkBases = 211;
  BatchResult expected;
  std::string error;
  settings.templatePaths = {plain};
  ASSERT_EQ(runBatch(settings, pairs, options, expected, error), BatchOutcome::Done) << error;
  ASSERT_EQ(expected.templates.size(), cutRecords(text).size());

  for (Compression kind : {Compression::Gzip, Compression::Xz, Compression::Bzip2, Compression::Zstd}) {
    SCOPED_TRACE(compressionName(kind));
    const std::string packed = (dir / "packed").string();
    spit(packed, compressors::compress(kind, text));
    settings.templatePaths = {packed};
    BatchResult got;
    ASSERT_EQ(runBatch(settings, pairs, options, got, error), BatchOutcome::Done) << error;
    EXPECT_EQ(resultOf(got), resultOf(expected));
  }
  // A pipe has no size and is read as a stream, like standard input.
  const std::string fifo = (dir / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] { spit(fifo, text); });
  settings.templatePaths = {fifo};
  BatchResult piped;
  const BatchOutcome outcome = runBatch(settings, pairs, options, piped, error);
  writer.join();
  ASSERT_EQ(outcome, BatchOutcome::Done) << error;
  EXPECT_EQ(resultOf(piped), resultOf(expected));

  // The record reader of the dialog gives the same templates.
  std::vector<TemplateRecord> records;
  ASSERT_TRUE(readTemplates(plain, TemplateSplit::EachRecord, records, error)) << error;
  ASSERT_EQ(records.size(), expected.templates.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].name, expected.templates[i].name);
    EXPECT_EQ(records[i].length, expected.templates[i].length);
  }
}

TEST_F(BatchRun, TheRecordReaderGivesTheCutFilesTemplates) {
  // Record edges of every kind, read in pieces of every small size.
  const std::string text =
      ">a\r\nACgt\r\n>\nTT>A\n\n>b c\nAC\nGT\n>only header\n>x 12 y\n1 2\n>last no lf";
  const std::string path = (dir / "edges.fa").string();
  spit(path, text);
  std::vector<TemplateRecord> expected;
  for (const std::string& piece : cutRecords(text)) {
    TemplateRecord r;
    parseTemplate(piece, r);
    expected.push_back(r);
  }
  ASSERT_EQ(expected.size(), 6u);
  for (std::size_t piece : {1u, 2u, 3u, 5u, 64u}) {
    TemplateStream stream;
    stream.setPieceBytes(piece);
    std::string error;
    ASSERT_TRUE(stream.open(path, TemplateSplit::EachRecord, error)) << error;
    for (const TemplateRecord& want : expected) {
      TemplateRecord got;
      ASSERT_TRUE(stream.next(got, error)) << error;
      EXPECT_EQ(got.name, want.name) << "piece " << piece;
      EXPECT_EQ(got.sequence, want.sequence) << "piece " << piece;
      EXPECT_EQ(got.length, want.length);
    }
    TemplateRecord none;
    EXPECT_FALSE(stream.next(none, error));
    EXPECT_EQ(error, "");

    // The run's own reading of the same edges.
    BatchOptions options;
    options.split = TemplateSplit::EachRecord;
    options.pieceBytes = piece;
    options.threads = piece % 2 ? 1 : 4;
    settings.templatePaths = {path};
    settings.templateCount = 1;
    BatchResult result;
    ASSERT_EQ(runBatch(settings, {{"p", "ACGT", "ACGT"}}, options, result, error), BatchOutcome::Done)
        << error;
    ASSERT_EQ(result.templates.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(result.templates[i].name, expected[i].name) << "piece " << piece;
      EXPECT_EQ(result.templates[i].length, expected[i].length) << "piece " << piece;
    }
  }
}

TEST_F(BatchRun, AnEndLeftToTheCallerLeavesTheResultWhole) {
  // The driver's end handed over once, and run on a thread of its own while
  // the result is read (as the command line writes its outputs beside it):
  // the result is the separate runs' before, during and after it.
  std::mt19937 rng(77);
  const std::vector<PrimerPair> pairs = randomPanel(rng, 4);
  const std::vector<std::string> files = multiRecordFiles(rng, pairs, {5, 3});
  const std::vector<std::string> cut = cutIntoFiles(files);
  searchPlanted(files);
  std::vector<std::string> expected;
  for (const PrimerPair& pair : pairs) expected.push_back(singleRun(pair, cut));
  for (unsigned threads : {1u, 6u}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    std::vector<std::function<void()>> ends;
    BatchOptions options;
    options.split = TemplateSplit::EachRecord;
    options.threads = threads;
    options.pieceBytes = 100;
    options.deferEnd = [&ends](std::function<void()> end) { ends.push_back(std::move(end)); };
    BatchResult result;
    std::string error;
    ASSERT_EQ(runBatch(settings, pairs, options, result, error), BatchOutcome::Done) << error;
    ASSERT_EQ(ends.size(), 1u);
    for (std::size_t i = 0; i < pairs.size(); ++i) EXPECT_EQ(formatResultFile(result.result(i)), expected[i]);
    std::thread ending(std::move(ends.front()));
    for (std::size_t i = 0; i < pairs.size(); ++i) EXPECT_EQ(formatResultFile(result.result(i)), expected[i]);
    ending.join();
    for (std::size_t i = 0; i < pairs.size(); ++i) EXPECT_EQ(formatResultFile(result.result(i)), expected[i]);
    // A run holding more template buffers than the caller allows gives
    // them back itself.
    options.deferEndBytes = 0;
    ends.clear();
    BatchResult kept;
    ASSERT_EQ(runBatch(settings, pairs, options, kept, error), BatchOutcome::Done) << error;
    EXPECT_TRUE(ends.empty());
    for (std::size_t i = 0; i < pairs.size(); ++i) EXPECT_EQ(formatResultFile(kept.result(i)), expected[i]);
  }
}

TEST_F(BatchRun, FailuresNameTheFileAndLeaveNoResult) {
  const std::string good = (dir / "good.fa").string();
  spit(good, ">g\nACGTACGTAC\n");
  const std::string corrupt = (dir / "corrupt.gz").string();
  std::string packed = compressors::gzip(std::string(5000, 'A'));
  packed.resize(packed.size() / 2);
  spit(corrupt, packed);
  struct Case {
    std::vector<PrimerPair> pairs;
    std::vector<std::string> paths;
    std::string message;  // the start of it
  };
  const std::string missing = (dir / "missing.fa").string();
  const Case cases[] = {
      {{{"a", "ACGT", "ACGT"}, {"b", "ACGT", "AC1T"}}, {good},
       "Pair b: Primer2 sequence contain unrecognized character, please check it."},
      {{{"a", "AXGT", "ACGT"}}, {good}, "Primer1 sequence contain unrecognized character, please check it."},
      {{{"a", "ACGT", "ACGT"}}, {good, missing}, "Cannot read template file \"" + missing + "\": the file cannot be opened"},
      {{{"a", "ACGT", "ACGT"}}, {good, corrupt}, "Cannot read template file \"" + corrupt + "\": "},
      {{{"a", "ACGT", "ACGT"}}, {dir.string()}, "Cannot read template file \"" + dir.string() + "\": it is a folder"},
  };
  for (const Case& c : cases) {
    for (TemplateSplit split : {TemplateSplit::WholeFile, TemplateSplit::EachRecord}) {
      settings.templatePaths = c.paths;
      settings.templateCount = static_cast<std::int32_t>(c.paths.size());
      BatchOptions options;
      options.split = split;
      options.threads = 2;
      int handed = 0;  // a failed run's end is its own
      options.deferEnd = [&handed](std::function<void()>) { ++handed; };
      BatchResult result;
      std::string error;
      EXPECT_EQ(runBatch(settings, c.pairs, options, result, error), BatchOutcome::Failed);
      EXPECT_EQ(handed, 0);
      EXPECT_EQ(error.substr(0, c.message.size()), c.message);
      EXPECT_TRUE(result.pairs.empty());
      EXPECT_TRUE(result.templates.empty());
    }
  }
}

TEST_F(BatchRun, AStopOrTheMemoryWatchEndsTheRunWithNothing) {
  std::mt19937 rng(5);
  const std::vector<PrimerPair> pairs = randomPanel(rng, 2);
  const std::string path = (dir / "m.fa").string();
  spit(path, multiRecordFile(rng, pairs, 12));
  settings.templatePaths = {path};
  settings.templateCount = 1;
  for (unsigned threads : {1u, 3u}) {
    BatchOptions options;
    options.split = TemplateSplit::EachRecord;
    options.threads = threads;
    options.pieceBytes = 50;
    int progressCalls = 0;
    options.progress = [&](const BatchProgress& p) {
      ++progressCalls;
      EXPECT_LE(p.bytesRead, p.bytesTotal);
    };
    options.stopRequested = [&] { return progressCalls >= 3; };
    BatchResult result;
    std::string error;
    EXPECT_EQ(runBatch(settings, pairs, options, result, error), BatchOutcome::Stopped);
    EXPECT_TRUE(result.pairs.empty());
    EXPECT_EQ(error, "");

    options.stopRequested = nullptr;
    std::uint64_t seen = 0;
    options.memoryWatch = [&](const RunMemory& m) {
      seen = std::max(seen, m.total());
      return m.sequenceBytes.load() + m.productBytes.load() < 2000;
    };
    EXPECT_EQ(runBatch(settings, pairs, options, result, error), BatchOutcome::Failed);
    EXPECT_EQ(error, kNotEnoughMemoryMessage);
    EXPECT_GE(seen, 2000u);
  }
}

}  // namespace
