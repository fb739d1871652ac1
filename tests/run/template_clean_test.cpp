// The template cleaning (vector blocks of 16 bytes, in place or from a
// mapped file) against the literal reading, on random files whose line ends,
// digits, blanks and lower case fall anywhere in and across the blocks.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "run/template_reader.h"
#include "tests/reference/literal_engine.h"
#include "tests/run/test_files.h"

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

}  // namespace
