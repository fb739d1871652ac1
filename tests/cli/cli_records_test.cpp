// tavo-cli run --each-record: the result file is the one of the same run
// whose templates are the records, each cut into a file of its own (the
// exact bytes from its ">" line up to the next ">" line).
#include <gtest/gtest.h>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/cli/cli_runner.h"
#include "tests/support/test_files.h"

namespace {

namespace fs = std::filesystem;
using testfiles::slurp;
using testfiles::cutRecords;
using testfiles::spit;

// Every line gets eol, the shorter last one too: 24502 bases at width 61 make 401 full lines and
// one of 41. An empty seq gives an empty string. The width must not be 0, or the loop would never
// advance.
std::string wrap(const std::string& seq, std::size_t width, const std::string& eol) {
  std::string out;
  for (std::size_t at = 0; at < seq.size(); at += width) out += seq.substr(at, width) + eol;
  return out;
}

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

class CliRecords : public clitest::CliFixture {
 protected:
  // CliFixture::SetUp() has to come first, because it fills in lambda, the path read here. The
  // genome is then everything after the header line with the line ends dropped, so that the tests
  // can cut it by base position.
  void SetUp() override {
    CliFixture::SetUp();
    const std::string fa = slurp(lambda);
    const std::size_t nl = fa.find('\n');
    for (std::size_t i = nl + 1; i < fa.size(); ++i)
      if (fa[i] != '\n' && fa[i] != '\r') genome += fa[i];
    // The tests cut at fixed positions, up to 40000, and substr throws for a start beyond the end.
    // A fatal failure here makes googletest skip the test body.
    ASSERT_EQ(genome.size(), 48502u);
  }

  // The run's arguments with loose thresholds, so that the pieces of the
  // genome give products in several records and directions.
  std::vector<std::string> runArgs(const std::vector<std::string>& templates,
                                   const std::string& output, bool eachRecord) {
    std::vector<std::string> a = {"run", "--primer1", p1, "--primer2", p2, "--up-threshold",
                                  "0.78", "--down-threshold", "0.78", "--pa-threshold", "0.6",
                                  "--output", output};
    // The names may be relative, since cli() changes to the scratch folder before it starts the
    // program.
    for (const std::string& t : templates) a.insert(a.end(), {"--template", t});
    if (eachRecord) a.push_back("--each-record");
    return a;
  }

  // Each file's records cut into files of their own, in order.
  std::vector<std::string> cutIntoFiles(const std::vector<std::string>& files) {
    std::vector<std::string> cut;
    for (const std::string& f : files) {
      // The count starts again for each file, so a file given twice writes the same names with the
      // same bytes again, and cut lists them twice, just as the files are listed.
      int n = 0;
      for (const std::string& record : cutRecords(slurp(dir / f))) {
        const std::string name = f + ".record" + std::to_string(++n);
        spit(dir / name, record);
        cut.push_back(name);
      }
    }
    return cut;
  }

  // The --each-record run over the files against the run over their records.
  void expectSameAsCut(const std::vector<std::string>& files, std::size_t records) {
    const std::vector<std::string> cut = cutIntoFiles(files);
    // Holds the cutting helper to the number written by hand in the case. A failed ASSERT leaves
    // only this function, so a caller's loop goes on with its next case.
    ASSERT_EQ(cut.size(), records);
    const clitest::Outcome expected = cli(runArgs(cut, "expected.txt", false));
    ASSERT_EQ(expected.status, 0) << expected.err;
    const clitest::Outcome got = cli(runArgs(files, "got.txt", true));
    ASSERT_EQ(got.status, 0) << got.err;
    const std::string want = slurp(dir / "expected.txt");
    // Compared inside EXPECT_TRUE so that a failure prints the short message and not two whole
    // result files.
    EXPECT_TRUE(slurp(dir / "got.txt") == want) << "the result files differ";
    EXPECT_NE(want.find("Template Number: " + std::to_string(records) + "\r\n"),
              std::string::npos);
  }

  std::string genome;
};

TEST_F(CliRecords, EachRecordIsTheRunOverTheRecordsCutIntoFiles) {
  const std::string g = genome;
  struct Case {
    const char* what;
    std::string bytes;
    std::size_t records;
  };
  // The expected number counts a ">" only at the start of a line, and only when the first line is
  // a header. The case of five has five such lines, three of them with no sequence; "AC>GT" stays
  // sequence. A file that begins with bases or a blank line is one template, and so is an empty
  // one.
  const Case cases[] = {
      {"records in lines of 60 and 70", ">rec1 first piece\n" + wrap(g.substr(0, 15000), 60, "\n") +
                                            ">rec2\tsecond\n" + wrap(g.substr(15000), 70, "\n"),
       2},
      {"CRLF line ends, lower case",
       ">a\r\n" + wrap(lower(g.substr(0, 24000)), 80, "\r\n") + ">b\r\n" +
           wrap(g.substr(24000), 61, "\r\n"),
       2},
      {"empty records and one that is only a header line",
       ">empty\n>only a header\n>x y\n" + wrap(g.substr(5000, 9000), 50, "\n") + ">\n" +
           wrap(g.substr(30000), 60, "\n") + ">empty-last\n",
       5},
      {"the last header line has no line feed",
       ">one\n" + wrap(g.substr(0, 40000), 60, "\n") + ">last", 2},
      {"the last sequence line has no line feed",
       ">one\n" + wrap(g.substr(0, 20000), 60, "\n") + ">two\n" + g.substr(20000), 2},
      {"a single header line without a line feed", ">alone", 1},
      {"digits, blanks and a stray > inside the lines",
       ">n1\n" + wrap(g.substr(7000, 1000), 60, " 12\n") + "AC>GT\n>n2\n" +
           wrap(g.substr(7000, 800), 60, "\n"),
       2},
      {"no header first: the whole file is one template",
       wrap(g.substr(0, 20000), 60, "\n") + ">later\n" + wrap(g.substr(20000), 60, "\n"), 1},
      {"a blank line before the first header", "\n>x\n" + wrap(g.substr(0, 9000), 60, "\n"), 1},
      {"an empty file", "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case overwrites t.fa. Record files left by a case with more records stay in the folder
    // but are not read, since only the names in cut are passed on.
    spit(dir / "t.fa", c.bytes);
    expectSameAsCut({"t.fa"}, c.records);
  }
}

TEST_F(CliRecords, RecordsOfSeveralFilesAreNumberedInOrder) {
  spit(dir / "a.fa", ">a1\n" + wrap(genome.substr(0, 9000), 60, "\n") + ">a2\n" +
                         wrap(genome.substr(9000, 9000), 60, "\n"));
  spit(dir / "bare.txt", "1 " + lower(genome.substr(6000, 3000)) + "\n");
  spit(dir / "b.fa", ">b1 x\r\n" + wrap(genome.substr(18000), 60, "\r\n"));
  // a.fa gives 2 records each time it is named, bare.txt has no header and gives 1, and b.fa gives
  // 1: 2 + 1 + 1 + 2 = 6.
  expectSameAsCut({"a.fa", "bare.txt", "b.fa", "a.fa"}, 6);
}

TEST_F(CliRecords, CompressedFilesGiveTheSameRecords) {
  const std::string bytes = ">r1 one\n" + wrap(genome.substr(0, 20000), 60, "\n") + ">r2\n>r3\r\n" +
                            wrap(genome.substr(20000), 60, "\r\n");
  spit(dir / "t.fa", bytes);
  ASSERT_EQ(cli(runArgs({"t.fa"}, "plain.txt", true)).status, 0);
  const std::string plain = slurp(dir / "plain.txt");
  ASSERT_NE(plain.find("Template Number: 3\r\n"), std::string::npos);
  for (const char* tool : {"gzip", "xz", "zstd -q", "bzip2"}) {
    SCOPED_TRACE(tool);
    // A tool that is not installed fails the test here. The name "packed" has no extension, so the
    // kind of compression cannot be told from it.
    ASSERT_EQ(sh(std::string(tool) + " -c t.fa > packed"), 0);
    const clitest::Outcome o = cli(runArgs({"packed"}, "packed.txt", true));
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(slurp(dir / "packed.txt") == plain);
    // Through standard input as well.
    const clitest::Outcome piped = cli(runArgs({"-"}, "piped.txt", true), (dir / "packed").string());
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_TRUE(slurp(dir / "piped.txt") == plain);
  }
}

TEST_F(CliRecords, TheTemplateLimitHoldsOnlyForFilesReadWhole) {
  std::string many;
  for (int i = 1; i <= 150; ++i) many += ">r" + std::to_string(i) + "\nACGTACGT\n";
  spit(dir / "many.fa", many);
  const clitest::Outcome o = cli(runArgs({"many.fa"}, "r.txt", true));
  ASSERT_EQ(o.status, 0) << o.err;
  const std::string result = slurp(dir / "r.txt");
  EXPECT_NE(result.find("Template Number: 150\r\n"), std::string::npos);
  // The line holds the header without its ">" and the record's length, 8 for ACGTACGT.
  EXPECT_NE(result.find("Template 150:  r150\t8\r\n"), std::string::npos);
  // With records as templates any number of files is read; read whole
  // into a result file, the dialog's 100.
  spit(dir / "one.fa", ">r\nACGTACGT\n");
  std::vector<std::string> files(101, "one.fa");
  const clitest::Outcome records = cli(runArgs(files, "r1.txt", true));
  ASSERT_EQ(records.status, 0) << records.err;
  EXPECT_NE(slurp(dir / "r1.txt").find("Template Number: 101\r\n"), std::string::npos);
  const clitest::Outcome refused = cli(runArgs(files, "r2.txt", false));
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("at most 100 templates"), std::string::npos) << refused.err;
  // The refusal has to come before the result file is created.
  EXPECT_FALSE(fs::exists(dir / "r2.txt"));
}

}  // namespace
