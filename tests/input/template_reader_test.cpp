/*
 * Checks template parsing from bytes in memory and reading from disk. The layout table runs each
 * input through both parseTemplate and the reference parser in literal, holding both to the same
 * handwritten name, sequence and length. The file tests write into a scratch folder, then check a
 * large read against that reference parser, and check that refused paths leave the caller's record
 * alone.
 */
#include <gtest/gtest.h>

#include "input/template_reader.h"
#include "tests/reference/literal_engine.h"
#include "tests/support/test_files.h"

namespace {

using testfiles::ScratchDir;
using testfiles::spit;

TEST(ParseTemplate, Layouts) {
  struct Case {
    const char* what;
    // Built from plain literals, so a case with a zero byte would be cut there unless given an
    // explicit length.
    std::string bytes, name, sequence;
  } cases[] = {
      {"header, CR/LF lines", ">seq1\r\nACGT\r\nacgt\r\n", "seq1", "ACGTACGT"},
      {"numbered columns without header", "1 acgtacgtac\r\n11 ggttaa\r\n", "Template_01",
       "ACGTACGTACGGTTAA"},
      {"several records: later headers stay", ">a\nAC\n>b x\nGT\n", "a", "AC>B XGT"},
      {"only >abc, no line feed", ">abc", "", ">ABC"},
      {"header line of only >", ">\r\nacgt", "", "ACGT"},
      {"blank line before >", "\n>s 1\nac", "Template_01", ">SAC"},
      {"blank before >", " >s\nac", "Template_01", ">SAC"},
      {"numbered lines in header layout keep digits and blanks", ">n\n1 ac\n",
       "n", "1 AC"},
      {"empty file", "", "Template_01", ""},
      {"tabs stay; name keeps case, blanks, tabs", ">My \tName\r\na\tc\n", "My \tName", "A\tC"},
      {"CR inside the header is dropped from the name", ">na\rme\nac", "name", "AC"},
      {"other characters stay", "ac-*n\xE9\n", "Template_01", "AC-*N\xE9"},
      {"LF-only bare sequence", "acgt\nacgt\n", "Template_01", "ACGTACGT"},
  };
  for (const Case& c : cases) {
    TemplateRecord rec;
    parseTemplate(c.bytes, rec);
    EXPECT_EQ(rec.name, c.name) << c.what;
    EXPECT_EQ(rec.sequence, c.sequence) << c.what;
    EXPECT_EQ(rec.length, static_cast<std::int32_t>(c.sequence.size())) << c.what;
    // Tying the reference to the table too keeps a mistake shared by both parsers from passing as
    // agreement.
    const TemplateRecord ref = literal::parseTemplate(c.bytes);
    EXPECT_EQ(ref.name, c.name) << c.what;
    EXPECT_EQ(ref.sequence, c.sequence) << c.what;
  }
}

class ReadTemplate : public ScratchDir {};

TEST_F(ReadTemplate, ReadsTheFileWhole) {
  std::string big = ">big\r\n";
  // Each line adds 10 bases and 2 line-end bytes: 50000 lines give the 500000 bases expected
  // below, from a file of 600006 bytes.
  for (int i = 0; i < 50000; ++i) big += "ACGTACGTAC\r\n";
  spit(dir / "big.fa", big);
  TemplateRecord rec;
  std::string error;
  ASSERT_TRUE(readTemplate((dir / "big.fa").string(), rec, error)) << error;
  EXPECT_EQ(rec.name, "big");
  EXPECT_EQ(rec.length, 500000);
  EXPECT_EQ(rec.sequence, literal::parseTemplate(big).sequence);
}

TEST_F(ReadTemplate, FailuresNameTheFileAndLeaveTheRecord) {
  // A sparse file of 2 GiB: refused from its size, before it is read.
  const auto huge = dir / "huge.fa";
  spit(huge, "");
  // 0x80000000 is 2147483648, one more than a signed 32-bit length can hold.
  std::filesystem::resize_file(huge, 0x80000000ull);
  const auto folder = dir / "folder.fa";
  std::filesystem::create_directory(folder);
  struct Case {
    std::string path;
    const char* reason;
  } cases[] = {
      {(dir / "missing.fa").string(), "cannot be opened"},
      {folder.string(), "folder"},
      {huge.string(), "2 GiB"},
  };
  for (const Case& c : cases) {
    TemplateRecord rec;
    // A marker value: a failed read that cleared or filled the record would change it.
    rec.name = "untouched";
    // Fresh for each case, so an earlier message cannot satisfy the searches below.
    std::string error;
    EXPECT_FALSE(readTemplate(c.path, rec, error)) << c.path;
    EXPECT_NE(error.find(c.path), std::string::npos) << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_EQ(rec.name, "untouched");
  }
}

}  // namespace
