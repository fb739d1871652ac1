// The streamed run's reader: a plain file read through mappings of it gives
// the templates that its compressed copy (read as a stream) and a reading
// into buffers give, wherever the pieces and the mappings' ends fall; a
// file that becomes shorter while it is read ends with the reader's message.
#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "input/piece_reader.h"
#include "tests/support/compressors.h"
#include "tests/support/test_files.h"

namespace {

namespace fs = std::filesystem;
using testfiles::spit;

struct Template {
  std::string name, bytes;
  bool operator==(const Template&) const = default;
};

// Keeps every template whole, each part cleaned where it goes.
class Collect : public TemplateSink {
 public:
  std::vector<Template> templates;
  void templateBegins(std::string name) override { templates.push_back({std::move(name), {}}); }
  void templateBytes(const std::shared_ptr<Piece>& piece, const Part& part) override {
    std::string& to = templates.back().bytes;
    const std::size_t at = to.size();
    to.resize(at + part.kept);
    cleanPart(*piece, part, to.data() + at);
  }
  void templateEnds() override {}
};

// Reads the file with the given pieces and mappings. The tasks run in
// batches, the later ones first, their `done` parts afterwards in the order
// they were issued: pieces come back out of order, as on threads.
bool readAll(const std::string& path, TemplateSplit split, std::size_t pieceBytes, std::size_t windowBytes,
             std::vector<Template>& out, std::string& error,
             const std::function<void()>& afterOpen = nullptr) {
  PieceReader reader(split, pieceBytes);
  reader.setWindowBytes(windowBytes);
  if (!reader.open(path, error)) return false;
  if (afterOpen) afterOpen();
  Collect sink;
  std::deque<std::pair<std::function<void()>, std::function<void()>>> tasks;
  const PieceReader::Spawn spawn = [&](PieceReader::Work, std::size_t, std::function<void()> run,
                                       std::function<void()> done) {
    tasks.emplace_back(std::move(run), std::move(done));
  };
  bool ok = true;
  while (ok && !reader.allRead()) {
    reader.issueReads(spawn, 5);
    while (!tasks.empty()) {
      auto batch = std::move(tasks);
      tasks.clear();
      for (auto it = batch.rbegin(); it != batch.rend(); ++it) it->first();
      for (auto& t : batch) t.second();
    }
    ok = reader.assemble(sink, error);
  }
  reader.close(sink);
  out = std::move(sink.templates);
  return ok;
}

std::string randomBases(std::mt19937& rng, std::size_t n) {
  std::string s(n, 'A');
  for (char& c : s) c = "ACGTacgtN"[rng() % 9];
  return s;
}

std::string inLines(const std::string& s, std::size_t width, const std::string& end) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); i += width) out += s.substr(i, width) + end;
  return out;
}

class PieceReading : public ::testing::Test {
 protected:
  fs::path dir;
  void SetUp() override {
    dir = fs::temp_directory_path() / ("tavo_piece_reader_" + std::to_string(::getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
};

TEST_F(PieceReading, MappedPiecesGiveTheTemplatesOfAStreamAndOfBuffers) {
  std::mt19937 rng(7);
  // Records of many sizes and line ends, a header split by piece ends,
  // ">" within lines (no record starts there, also where a piece starts
  // with it), a record shorter than a page; and a bare file read whole.
  std::string records = "\n>first record\n" + inLines(randomBases(rng, 70001), 60, "\n") + "AC>GT>>\nA>\n";
  records += ">second\r\n" + inLines(randomBases(rng, 9000), 61, "\r\n");
  records += ">tiny\rACGT\r";
  records += ">" + std::string(5000, 'h') + "\n" + inLines(randomBases(rng, 123457), 80, "\n");
  records += ">last, no line end\nACGTTGCA";
  const std::string bare = "ACGT 12 acgt\n" + inLines(randomBases(rng, 50000), 70, "\n");
  struct Case {
    std::string what, text;
    TemplateSplit split;
    std::size_t templates;
  };
  const Case files[] = {
      {"records", records, TemplateSplit::EachRecord, 5},
      {"bare, whole", bare, TemplateSplit::WholeFile, 1},
  };
  // Pieces of one byte to many pages; mappings of one page (each piece
  // maps its own), of a few pieces, and beyond the file.
  const std::pair<std::size_t, std::size_t> sizes[] = {
      {1, 1}, {7, 4096}, {4095, 1}, {4097, 10000}, {65536, 100000}, {30001, 1u << 24}, {1u << 20, 8u << 20}};
  for (const Case& c : files) {
    SCOPED_TRACE(c.what);
    const std::string plain = (dir / "t.fa").string(), packed = (dir / "t.fa.gz").string();
    spit(plain, c.text);
    spit(packed, compressors::gzip(c.text));
    std::vector<Template> expected;
    std::string error;
    ASSERT_TRUE(readAll(packed, c.split, 4096, 0, expected, error)) << error;
    ASSERT_EQ(expected.size(), c.templates);
    for (const auto& [pieceBytes, windowBytes] : sizes) {
      SCOPED_TRACE("piece " + std::to_string(pieceBytes) + ", window " + std::to_string(windowBytes));
      for (std::size_t window : {windowBytes, std::size_t(0)}) {
        std::vector<Template> got;
        ASSERT_TRUE(readAll(plain, c.split, pieceBytes, window, got, error)) << error;
        EXPECT_TRUE(got == expected) << "window " << window;
      }
    }
  }
}

TEST_F(PieceReading, AFileThatBecomesShorterEndsWithTheMessage) {
  std::mt19937 rng(11);
  const std::string text = ">a\n" + inLines(randomBases(rng, 100000), 60, "\n");
  const std::string path = (dir / "short.fa").string();
  // Cut to a whole page, within a page, and within the last page.
  for (std::size_t keep : {std::size_t(8192), std::size_t(20000), text.size() - 3}) {
    for (std::size_t window : {std::size_t(8u << 20), std::size_t(0)}) {
      SCOPED_TRACE("kept " + std::to_string(keep) + ", window " + std::to_string(window));
      spit(path, text);
      std::vector<Template> got;
      std::string error;
      EXPECT_FALSE(readAll(path, TemplateSplit::EachRecord, 4096, window, got, error,
                           [&] { fs::resize_file(path, keep); }));
      EXPECT_NE(error.find(path), std::string::npos) << error;
      EXPECT_NE(error.find("the file became shorter while it was read"), std::string::npos) << error;
    }
  }
}

// Before the first piece is in, the head the file was opened with gives the
// templates a piece holds: the read-ahead is bounded by them, so a file of
// short records must not pass for one of long ones, nor the reverse.
TEST_F(PieceReading, TheHeadGivesTheTemplatesOfAPiece) {
  std::mt19937 rng(5);
  const std::size_t pieceBytes = 1000;
  std::string shortRecords, reads;
  for (int i = 0; i < 2000; ++i) {
    shortRecords += ">r" + std::to_string(i) + "\n" + randomBases(rng, 100) + "\n";
    reads += "@q" + std::to_string(i) + "\n" + std::string(50, 'A') + "\n+\n" + std::string(50, 'I') + "\n";
  }
  const std::string longRecord = ">a\n" + inLines(randomBases(rng, 200000), 60, "\n");
  struct Case {
    const char* what;
    std::string text;
    TemplateSplit split;
    double perPiece;  // the templates in a piece of the file
  };
  const Case cases[] = {
      {"one long record", longRecord + ">b\nACGT\n", TemplateSplit::EachRecord, 1},
      {"records of 100 bp", shortRecords, TemplateSplit::EachRecord,
       2000.0 * pieceBytes / static_cast<double>(shortRecords.size())},
      {"FASTQ reads", reads, TemplateSplit::EachRecord, 2000.0 * pieceBytes / static_cast<double>(reads.size())},
      {"records read whole", shortRecords, TemplateSplit::WholeFile, 1},
      {"bare text", "ACGTACGT\nACGT\n", TemplateSplit::EachRecord, 1},
      {"an empty file", "", TemplateSplit::EachRecord, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = (dir / "head.fa").string();
    spit(path, c.text);
    PieceReader reader(c.split, pieceBytes);
    std::string error;
    ASSERT_TRUE(reader.open(path, error)) << error;
    const double guess = static_cast<double>(reader.templatesPerPieceInHead());
    EXPECT_GE(guess, c.perPiece - 0.5);
    EXPECT_LE(guess, c.perPiece + 1.5);
    Collect sink;
    reader.close(sink);
  }
}

}  // namespace
