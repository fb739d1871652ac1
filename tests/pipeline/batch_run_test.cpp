// The streamed panel run against the existing run of one pair over
// templates in files of their own: the same result file bytes for every
// pair, whatever the threads, chunk sizes and read sizes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/alphabet.h"
#include "pipeline/batch_run.h"
#include "output/result_writer.h"
#include "pipeline/run_procedure.h"
#include "input/template_stream.h"
#include "tests/support/compressors.h"
#include "tests/support/test_files.h"

namespace {

using testfiles::slurp;
using testfiles::spit;

// The file's records as the defining cut gives them: from each ">" that
// begins a line up to the next; a file that does not begin with ">" is one
// piece.
std::vector<std::string> cutRecords(const std::string& bytes) {
  if (bytes.empty() || bytes[0] != '>') return {bytes};
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t i = 1; i < bytes.size(); ++i)
    if (bytes[i] == '>' && bytes[i - 1] == '\n') {
      out.push_back(bytes.substr(start, i - start));
      start = i;
    }
  out.push_back(bytes.substr(start));
  return out;
}

std::string randomBases(std::mt19937& rng, std::size_t n) {
  static const char kBases[] = "ACGTACGTACGTacgtNRY";
  std::string s(n, 'A');
  for (char& c : s) c = kBases[rng() % (sizeof kBases - 1)];
  return s;
}

std::string randomPrimer(std::mt19937& rng, std::size_t n) {
  static const char kCodes[] = "ACGTACGTACGTACGTACGTACGTRYKMSWN";
  std::string s(n, 'A');
  for (char& c : s) c = kCodes[rng() % (sizeof kCodes - 1)];
  return s;
}

// A primer's site with a few mismatches, as the template would hold it.
std::string siteFor(std::mt19937& rng, const std::string& primer) {
  std::string s;
  for (char c : primer) {
    const char base = c == 'A' || c == 'C' || c == 'G' || c == 'T' ? c : "ACGT"[rng() % 4];
    s.push_back(rng() % 12 == 0 ? "ACGT"[rng() % 4] : base);
  }
  return s;
}

// A sequence with the pairs' sites planted in both orientations, close
// enough to pair.
std::string plantedSequence(std::mt19937& rng, std::size_t n, const std::vector<PrimerPair>& pairs) {
  std::string seq = randomBases(rng, n);
  if (n < 400) return seq;
  for (int k = 0; k < static_cast<int>(n / 150); ++k) {
    const PrimerPair& p = pairs[rng() % pairs.size()];
    std::string site = siteFor(rng, rng() % 2 ? p.primer1 : p.primer2);
    if (rng() % 2) site = reverseComplement(site);
    seq.replace(rng() % (n - site.size()), site.size(), site);
  }
  return seq;
}

std::string inLines(const std::string& seq, std::size_t width, const char* eol) {
  std::string out;
  for (std::size_t at = 0; at < seq.size(); at += width) {
    out += seq.substr(at, width);
    out += eol;
  }
  return out;
}

// A file of records in the shapes that matter: CRLF or LF, empty records, a
// record that is only its header line, a ">" inside a line, a last line
// without a line end.
std::string multiRecordFile(std::mt19937& rng, const std::vector<PrimerPair>& pairs, int records) {
  std::string out;
  for (int r = 0; r < records; ++r) {
    const char* eol = rng() % 3 == 0 ? "\r\n" : "\n";
    out += ">rec" + std::to_string(r) + (rng() % 2 ? " some description" : "") + eol;
    switch (rng() % 6) {
      case 0:
        break;  // header only
      case 1:
        out += "AC>GT" + std::string(eol) + inLines(randomBases(rng, 70), 60, eol);
        break;
      default:
        out += inLines(plantedSequence(rng, 200 + rng() % 5000, pairs), 50 + rng() % 40, eol);
    }
  }
  if (rng() % 2 && !out.empty() && out.back() == '\n') {
    out.pop_back();
    if (!out.empty() && out.back() == '\r') out.pop_back();
  }
  return out;
}

class BatchRun : public testfiles::ScratchDir {
 protected:
  void SetUp() override {
    ScratchDir::SetUp();
    StopFlag = 1;
  }

  // The result file of a run of one pair over the given template files, as
  // the run procedure writes it.
  std::string singleRun(const PrimerPair& pair, const std::vector<std::string>& paths) {
    RunSettings s = settings;
    s.primer1 = pair.primer1;
    s.primer2 = pair.primer2;
    s.minProduct = pair.minProduct;
    s.maxProduct = pair.maxProduct;
    s.templatePaths = paths;
    s.templateCount = static_cast<std::int32_t>(paths.size());
    s.resultDataName = "single.txt";
    s.resultDataPath = (dir / "single.txt").string();
    // As the command line drives it: progress only, no events.
    struct Quiet : ProgressSink {
      std::string message;
      void showMessage(const std::string& text) override { message = text; }
      void setLog(const std::string&) override {}
      void setTemplateBar(int) override {}
      void setTotalBar(int) override {}
      void setLabel(const std::string&) override {}
    } quiet;
    EXPECT_TRUE(runPcr(s, RunFrontEnd{quiet})) << quiet.message;
    return slurp(dir / "single.txt");
  }

  // Each record of each file in a file of its own, in run order.
  std::vector<std::string> cutIntoFiles(const std::vector<std::string>& files) {
    std::vector<std::string> paths;
    for (const std::string& f : files)
      for (const std::string& piece : cutRecords(slurp(f))) {
        const std::string path = (dir / ("cut" + std::to_string(paths.size()))).string();
        spit(path, piece);
        paths.push_back(path);
      }
    return paths;
  }

  // Files of that many records each, in the scratch folder.
  std::vector<std::string> multiRecordFiles(std::mt19937& rng, const std::vector<PrimerPair>& pairs,
                                            const std::vector<int>& records) {
    std::vector<std::string> files;
    for (int count : records) {
      files.push_back((dir / ("multi" + std::to_string(files.size()) + ".fa")).string());
      spit(files.back(), multiRecordFile(rng, pairs, count));
    }
    return files;
  }

  RunSettings settings;
};

std::vector<PrimerPair> randomPanel(std::mt19937& rng, int count) {
  std::vector<PrimerPair> pairs;
  for (int i = 0; i < count; ++i) {
    PrimerPair p;
    p.name = "pair" + std::to_string(i);
    p.primer1 = randomPrimer(rng, 12 + rng() % 9);
    p.primer2 = randomPrimer(rng, 12 + rng() % 9);
    if (i % 3 == 1) {
      p.minProduct = 10 + rng() % 100;
      p.maxProduct = p.minProduct + 50 + rng() % 2000;
    }
    if (i % 5 == 4) p.primer1[0] = static_cast<char>(std::tolower(p.primer1[0]));  // as typed
    pairs.push_back(p);
  }
  return pairs;
}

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

  settings.upThreshold = 0.8;
  settings.downThreshold = 0.8;
  settings.paThreshold = 0.65;
  settings.templatePaths = files;
  settings.templateCount = static_cast<std::int32_t>(files.size());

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
    options.split = TemplateSplit::EachRecord;
    options.threads = c.threads;
    options.chunkBases = c.chunkBases;
    options.pieceBytes = c.pieceBytes;
    BatchResult result;
    std::string error;
    ASSERT_EQ(runBatch(settings, pairs, options, result, error), BatchOutcome::Done) << error;
    ASSERT_EQ(result.pairs.size(), pairs.size());
    ASSERT_EQ(result.templates.size(), cut.size());
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      SCOPED_TRACE(pairs[i].name);
      EXPECT_EQ(formatResultFile(result.result(i)), singleRun(pairs[i], cut));
      products += result.pairs[i].products.count();
    }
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
  settings.upThreshold = 0.8;
  settings.downThreshold = 0.8;
  settings.paThreshold = 0.65;
  settings.templatePaths = {path};
  settings.templateCount = 1;
  int products = 0;
  for (const auto& [threads, chunkBases] : {std::pair<unsigned, std::size_t>{1, 0}, {3, 5000}, {8, 20000}}) {
    SCOPED_TRACE("threads " + std::to_string(threads) + ", chunk " + std::to_string(chunkBases));
    BatchOptions options;
    options.split = TemplateSplit::EachRecord;
    options.threads = threads;
    options.chunkBases = chunkBases;
    BatchResult result;
    std::string error;
    ASSERT_EQ(runBatch(settings, pairs, options, result, error), BatchOutcome::Done) << error;
    ASSERT_EQ(result.templates.size(), 2u);
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      SCOPED_TRACE(pairs[i].name);
      EXPECT_EQ(formatResultFile(result.result(i)), singleRun(pairs[i], cut));
      products += result.pairs[i].products.count();
    }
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
  settings.upThreshold = 0.8;
  settings.downThreshold = 0.8;
  settings.paThreshold = 0.65;
  settings.templatePaths = {path};
  settings.templateCount = 1;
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
    options.split = TemplateSplit::EachRecord;
    options.threads = c.threads;
    options.chunkBases = c.chunkBases;
    options.taskWork = c.taskWork;
    BatchResult result;
    std::string error;
    ASSERT_EQ(runBatch(settings, pairs, options, result, error), BatchOutcome::Done) << error;
    ASSERT_EQ(result.templates.size(), 2u);
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      SCOPED_TRACE(pairs[i].name);
      EXPECT_EQ(formatResultFile(result.result(i)), singleRun(pairs[i], cut));
      products += result.pairs[i].products.count();
    }
  }
  EXPECT_GT(products, 100);
}

// Every record of the file as a template, the way the run reads them.
std::vector<std::string> resultOf(const BatchResult& r) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < r.pairs.size(); ++i) out.push_back(formatResultFile(r.result(i)));
  return out;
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
      BatchResult result;
      std::string error;
      EXPECT_EQ(runBatch(settings, c.pairs, options, result, error), BatchOutcome::Failed);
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
