// The template cleaning (vector blocks of 32 or 16 bytes, in place or from a
// mapped file) against the literal reading, on random files whose line ends,
// digits, blanks and lower case fall anywhere in and across the blocks.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>

#include "input/template_reader.h"
#include "tests/reference/literal_engine.h"
#include "tests/support/test_files.h"

namespace {

std::string randomFile(std::mt19937& rng, bool header) {
  // Line lengths from 0 to 90, CRLF or LF, and a byte mix with every kind
  // of byte the cleaning treats differently.
  static const std::string mix = std::string("acgtACGTnN0123456789 \t-*>zZ{`@[") + '\x80' + '\xe9';
  std::string s = header ? ">head " + std::to_string(rng()) + (rng() % 2 ? "\r\n" : "\n") : "";
  const int lines = static_cast<int>(rng() % 60);
  for (int l = 0; l < lines; ++l) {
    const std::size_t len = rng() % 91;
    for (std::size_t i = 0; i < len; ++i) s += mix[rng() % mix.size()];
    s += rng() % 3 ? "\r\n" : "\n";
    if (rng() % 7 == 0) s += "\r\r\n\n";  // runs of line ends
  }
  return s;
}

TEST(TemplateCleaning, SameAsTheLiteralReadingInPlaceAndFromAView) {
  std::mt19937 rng(4242);
  for (int iter = 0; iter < 3000; ++iter) {
    const std::string bytes = randomFile(rng, iter % 2 == 0);
    const TemplateRecord expected = literal::parseTemplate(bytes);
    TemplateRecord inPlace, fromView;
    parseTemplate(std::string(bytes), inPlace);
    parseTemplate(std::string_view(bytes), fromView);
    for (const TemplateRecord* r : {&inPlace, &fromView}) {
      ASSERT_EQ(r->name, expected.name) << iter;
      ASSERT_EQ(r->sequence, expected.sequence) << iter;
      ASSERT_EQ(r->length, expected.length) << iter;
    }
  }
}

TEST(TemplateCleaning, CountedCleaningIntoAPlaceOfItsOwnWritesOnlyThatPlace) {
  // The streamed run counts the kept bytes of a part first and then cleans
  // the part straight into its place, while other parts are written around
  // it: the bytes are those of the in-place cleaning, and nothing outside
  // the counted place changes.
  // Every block width gives the same bytes (the widest, which the parse
  // above holds to the literal reading, is 64 bytes with AVX-512 VBMI2, 32
  // with AVX2 alone, 16 without either).
  std::mt19937 rng(77);
  for (int iter = 0; iter < 2000; ++iter) {
    const bool bare = iter % 2 == 1;
    const std::string bytes = randomFile(rng, false).substr(0, rng() % 400);
    std::string widest = bytes;
    widest.resize(cleanTemplateBytes(widest.data(), widest.size(), widest.data(), bare));
    for (const CleaningBlocks blocks : {CleaningBlocks::Widest, CleaningBlocks::Avx2, CleaningBlocks::Sse2}) {
      std::string inPlace = bytes;
      inPlace.resize(cleanTemplateBytes(inPlace.data(), inPlace.size(), inPlace.data(), bare, blocks));
      ASSERT_EQ(inPlace, widest) << iter;
      const std::size_t kept = countTemplateBytes(bytes.data(), bytes.size(), bare, blocks);
      ASSERT_EQ(kept, inPlace.size()) << iter;
      std::string place(kept + 64, '#');
      const std::size_t at = 32;
      ASSERT_EQ(cleanTemplateBytesInto(bytes.data(), bytes.size(), place.data() + at, kept, bare, blocks), kept);
      EXPECT_EQ(place.substr(at, kept), inPlace) << iter;
      EXPECT_EQ(place.substr(0, at) + place.substr(at + kept), std::string(64, '#')) << iter;
    }
  }
}

class MappedRead : public testfiles::ScratchDir {};

TEST_F(MappedRead, LargeFileReadFromItsMappingMatchesTheParse) {
  std::mt19937 rng(7);
  std::string big;
  while (big.size() < (9u << 20)) big += randomFile(rng, big.empty());
  testfiles::spit(dir / "big.fa", big);
  TemplateRecord rec;
  std::string error;
  ASSERT_TRUE(readTemplate((dir / "big.fa").string(), rec, error)) << error;
  const TemplateRecord expected = literal::parseTemplate(big);
  EXPECT_EQ(rec.name, expected.name);
  EXPECT_EQ(rec.length, expected.length);
  EXPECT_TRUE(rec.sequence == expected.sequence);
}

// A pool that counts the tasks it is given (to see the chunked path taken)
// and runs them on threads.
class CountingTasks : public TaskPool {
 public:
  explicit CountingTasks(unsigned threads) : threads_(threads) {}
  void runTasks(std::size_t count, const std::function<void(std::size_t)>& task) override {
    tasks += count;
    threads_.runTasks(count, task);
  }
  std::atomic<std::size_t> tasks{0};

 private:
  ThreadTasks threads_;
};

void expectSame(const TemplateRecord& got, const TemplateRecord& want, const std::string& what) {
  ASSERT_EQ(got.name, want.name) << what;
  ASSERT_EQ(got.length, want.length) << what;
  ASSERT_TRUE(got.sequence == want.sequence) << what;
}

// Chunk sizes that put chunk edges on and beside every kind of byte,
// including the header's line feed and inside CR LF pairs.
TEST(ChunkedCleaning, SameRecordAsParseTemplateForEveryChunkSize) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  std::vector<Case> fixed = {
      {"empty", ""},
      {"header only, no line feed", ">name without end"},
      {"header line only", ">h\r\n"},
      {"no header", "12 acgt\r\n\r\n  99 NNac\n"},
      {"greater-than later", "acg\n>x\nTT"},
      {"line ends only", "\r\n\n\r\r\n"},
      {"header then lines", ">chr 1\r\nacgtn\r\nAC GT12\r\n\n"},
  };
  std::mt19937 rng(99);
  for (int i = 0; i < 400; ++i) fixed.push_back({"random", randomFile(rng, i % 2 == 0)});
  CountingTasks pool(4);
  for (const std::size_t chunk : {1u, 2u, 3u, 7u, 15u, 16u, 17u, 31u, 64u, 1000u, 1u << 20}) {
    for (std::size_t k = 0; k < fixed.size(); ++k) {
      const Case& c = fixed[k];
      TemplateRecord want, got;
      parseTemplate(std::string(c.bytes), want);
      got.name = "stale";
      got.sequence = "stale";
      parseTemplate(std::string(c.bytes), got, pool, chunk);
      expectSame(got, want, std::string(c.what) + " #" + std::to_string(k) + " chunk " +
                                std::to_string(chunk));
    }
  }
  EXPECT_GT(pool.tasks, 0u);
}

TEST_F(MappedRead, LargeFilesReadInPiecesOnAPoolGiveTheSameRecord) {
  std::mt19937 rng(17);
  for (const bool header : {true, false}) {
    std::string big;
    while (big.size() < 3 * kCleanChunkBytes + 12345) big += randomFile(rng, header && big.empty());
    testfiles::spit(dir / "big.fa", big);
    TemplateRecord alone, pooled;
    std::string e1, e2;
    ASSERT_TRUE(readTemplate((dir / "big.fa").string(), alone, e1)) << e1;
    CountingTasks pool(3);
    ASSERT_TRUE(readTemplate((dir / "big.fa").string(), pooled, e2, &pool)) << e2;
    EXPECT_GT(pool.tasks, 0u) << "the pool was not used";
    expectSame(pooled, alone, header ? "with header" : "without header");
    const TemplateRecord expected = literal::parseTemplate(big);
    expectSame(pooled, expected, "literal");
  }
}

}  // namespace
