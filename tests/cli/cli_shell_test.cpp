// tavo-cli run as a lab's scripts call it: files after the options and from
// a list, records counted before the tables are written, input that is not
// nucleotide FASTA named, quiet and per-file progress, and the FASTA's minus
// strand against bedtools.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/cli/cli_runner.h"
#include "tests/support/compressors.h"
#include "tests/support/test_files.h"

namespace {

namespace fs = std::filesystem;
using clitest::Outcome;
using testfiles::slurp;
using testfiles::spit;

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class CliShell : public clitest::CliFixture {
 protected:
  void SetUp() override {
    CliFixture::SetUp();
    const std::string fa = slurp(lambda);
    body = fa.substr(fa.find('\n') + 1);
    spit(dir / "two.fa", ">a first\n" + body + ">b\n" + body);
    spit(dir / "three.fa", ">a\nACGTACGTAC\n>b\nACGTACGTAC\n>c\nACGTACGTAC\n");
    spit(dir / "notes.fa", "notes\n>a\nACGTACGTAC\n>b\nACGTACGTAC\n");
    spit(dir / "two.fa.gz", compressors::gzip(slurp(dir / "two.fa")));
    spit(dir / "lambda.fa", fa);
    fs::create_directories(dir / "g");
    spit(dir / "g" / "one.fa", fa);
    spit(dir / "protein.fa",
         ">sp|P69905|HBA_HUMAN\nMVLSPADKTNVKAAWGKVGAHAGEYGAEALERMFLSFPTTKTYFPHFDLSHGSAQVKGHGKKVADALTNAVAHV\n");
    spit(dir / "names.txt", "genomes/a.fna.gz\ngenomes/b.fna.gz\n");
  }
  std::vector<std::string> pair(std::vector<std::string> more) {
    std::vector<std::string> a = {"run", "--primer1", p1, "--primer2", p2};
    a.insert(a.end(), more.begin(), more.end());
    return a;
  }
  std::string body;
};

// One case per behaviour: the command line, its exit status, a text that
// standard error holds (or, when `absent`, must not hold), and the outputs
// that must exist after it.
TEST_F(CliShell, CommandLinesOfALab) {
  spit(dir / "list.txt", "# the genomes\n\ng/one.fa\n  lambda.fa  \n");
  fs::create_directories(dir / "lists");
  spit(dir / "lists" / "up.txt", "../lambda.fa\r\n");
  // Reads whose quality lines are letters no nucleotide code is.
  spit(dir / "reads.fq", "@r1\nACGTACGTACGTACGTACGTACGT\n+\nIIIIIIIIIIIIIIIIIIIIIIII\n"
                         "@r2\nTTGCAACGTTGCAACGTTGCAACG\n+\nIIIIIIIIIIIIIIIIIIIIIIII\n");
  spit(dir / "long.txt", "lambda.fa\n" + std::string((1u << 20) + 5, 'x') + "\n");
  // Carriage-return line ends, a ">" inside a header, and the second record's
  // ">" the first byte of the second MiB read (its line end the last of the
  // first).
  {
    std::string edges = ">a x>y\r";
    std::string bases;
    while (bases.size() < (1u << 20)) bases += "ACGTTGCAAC";
    edges += bases.substr(0, (1u << 20) - edges.size() - 1) + "\r";
    spit(dir / "edges.fa", edges + ">b\rACGTACGTAC\r");
  }
  const struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string err;
    std::vector<std::string> outputs;
    bool absent = false;
  } cases[] = {
      {"tables alone read each record", pair({"--tsv", "t.tsv", "three.fa"}), 0, "holds",
       {"t.tsv"}, true},
      {"a result file with the tables refuses a file of several records",
       pair({"--output", "r.txt", "--tsv", "t.tsv", "three.fa"}), 2,
       "\"three.fa\" holds 3 records; a result file (--output, --output-dir) reads it as one "
       "template joined across its records", {}},
      {"refused when the run reaches it, after a file of one record was searched",
       pair({"--output", "r.txt", "--tsv", "t.tsv", "lambda.fa", "three.fa"}), 2,
       "\"three.fa\" holds 3 records; a result file", {}},
      {"records are counted as --each-record splits them: after a first line that is not a "
       "header the file is one template either way",
       pair({"--output", "r.txt", "--tsv", "t.tsv", "notes.fa"}), 0, "holds", {"r.txt", "t.tsv"},
       true},
      {"a compressed one is counted up to its second record",
       pair({"--output", "r.txt", "--bed", "t.bed", "two.fa.gz"}), 2,
       "\"two.fa.gz\" holds several records;", {}},
      {"with --each-record the tables are written", pair({"--each-record", "--tsv", "t.tsv", "three.fa"}),
       0, "holds", {"t.tsv"}, true},
      {"a result file reads it whole and warns", pair({"--output", "r.txt", "two.fa"}), 0,
       "warning: \"two.fa\" holds 2 records, read as one template", {"r.txt"}},
      {"records counted at line starts only, across reads and CR line ends",
       pair({"--output", "r.txt", "edges.fa"}), 0, "warning: \"edges.fa\" holds 2 records,", {"r.txt"}},
      {"and refused beside the tables when the second record starts in a later read",
       pair({"--output", "r.txt", "--tsv", "t.tsv", "edges.fa"}), 2,
       "\"edges.fa\" holds 2 records; a result file", {}},
      {"files after the options", pair({"--tsv", "t.tsv", "lambda.fa", "g/one.fa"}), 0, "",
       {"t.tsv"}},
      {"a template list: comments, blanks, paths from its folder",
       pair({"--tsv", "t.tsv", "--template-list", "list.txt"}), 0, "", {"t.tsv"}},
      {"a relative path from the list's own folder, CR LF",
       pair({"--output", "r.txt", "--template-list", "lists/up.txt"}), 0, "", {"r.txt"}},
      {"a list that is not there", pair({"--output", "r.txt", "--template-list", "none.txt"}), 2,
       "--template-list \"none.txt\": cannot be opened", {}},
      {"a line of a list too long", pair({"--output", "r.txt", "--template-list", "long.txt"}), 2,
       "--template-list \"long.txt\", line 2: longer than 1048576 bytes", {}},
      {"a protein FASTA is named", pair({"--output", "r.txt", "protein.fa"}), 0,
       "warning: \"protein.fa\": most of its letters are not nucleotide codes", {"r.txt"}},
      {"a list of file names as a template is named", pair({"--output", "r.txt", "names.txt"}), 0,
       "warning: \"names.txt\": its first line reads like a file name", {"r.txt"}},
      {"nor are reads, their quality lines apart", pair({"--each-record", "--tsv", "t.tsv", "reads.fq"}),
       0, "warning", {"t.tsv"}, true},
      {"DNA is not warned about", pair({"--output", "r.txt", "lambda.fa"}), 0, "warning", {"r.txt"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* f : {"t.tsv", "t.bed", "r.txt"}) fs::remove(dir / f);
    const Outcome r = cli(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.absent)
      EXPECT_EQ(r.err.find(c.err), std::string::npos) << r.err;
    else
      EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    for (const std::string& o : c.outputs) EXPECT_TRUE(fs::exists(dir / o)) << o;
    if (c.status != 0) {
      for (const char* f : {"t.tsv", "t.bed", "r.txt"}) EXPECT_FALSE(fs::exists(dir / f)) << f;
    }
  }
}

// Without a result file the tables are those of --each-record, byte for
// byte: each record's own coordinates, never the joined template's.
TEST_F(CliShell, TablesAloneAreTheTablesOfEachRecord) {
  const Outcome alone = cli(pair({"--tsv", "a.tsv", "--bed", "a.bed", "two.fa.gz"}));
  ASSERT_EQ(alone.status, 0) << alone.err;
  const Outcome each = cli(pair({"--each-record", "--tsv", "e.tsv", "--bed", "e.bed", "two.fa.gz"}));
  ASSERT_EQ(each.status, 0) << each.err;
  EXPECT_EQ(slurp(dir / "a.tsv"), slurp(dir / "e.tsv"));
  EXPECT_EQ(slurp(dir / "a.bed"), slurp(dir / "e.bed"));
  // Both records are chromosomes of the BED, each at lambda's coordinates.
  const std::string bed = "\n" + slurp(dir / "a.bed");
  EXPECT_NE(bed.find("\na\t"), std::string::npos) << bed;
  EXPECT_NE(bed.find("\nb\t"), std::string::npos) << bed;
}

// The whole-file reading of a file of several records keeps its bytes: the
// warning changes standard error only.
TEST_F(CliShell, TheWarnedResultFileIsTheOneOfBefore) {
  const Outcome warned = cli(pair({"--output", "r.txt", "--template", "two.fa", "two.fa"}));
  ASSERT_EQ(warned.status, 0) << warned.err;
  EXPECT_EQ(count(warned.err, "warning: \"two.fa\" holds 2 records"), 2u)
      << "once per file given: " << warned.err;
  // The same bytes through standard input, which is not looked at first.
  const Outcome piped = cli(pair({"--output", "p.txt", "--template", "-", "two.fa"}),
                            (dir / "two.fa").string());
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(count(piped.err, "holds 2 records"), 1u) << piped.err;
  const std::string a = slurp(dir / "r.txt"), b = slurp(dir / "p.txt");
  EXPECT_EQ(a.substr(a.find("\r\n")), b.substr(b.find("\r\n")));
}

// The TSV's file column is the file as given, one row per product, the
// files in the order given; the list's paths as the list resolves them.
TEST_F(CliShell, TheTsvNamesEachRowsFile) {
  spit(dir / "list.txt", "g/one.fa\n");
  const Outcome r = cli(pair({"--tsv", "-", "lambda.fa", "--template-list", "list.txt", "-"}),
                        lambda);
  ASSERT_EQ(r.status, 0) << r.err;
  // Template n's file, by the template column.
  std::vector<std::string> files(3);
  std::size_t at = r.out.find('\n') + 1, rows = 0;
  while (at < r.out.size()) {
    const std::size_t e = r.out.find('\n', at);
    const std::string line = r.out.substr(at, e - at);
    const std::size_t tab = line.find('\t');
    const std::size_t number = std::stoul(line.substr(tab + 1, line.find('\t', tab + 1) - tab - 1));
    ASSERT_TRUE(number >= 1 && number <= 3) << line;
    // The file column, the 14th.
    std::size_t from = 0;
    for (int k = 0; k < 13; ++k) from = line.find('\t', from) + 1;
    files[number - 1] = line.substr(from, line.find('\t', from) - from);
    ++rows;
    at = e + 1;
  }
  EXPECT_EQ(rows, 3u);
  EXPECT_EQ(files, (std::vector<std::string>{"lambda.fa", "g/one.fa", "-"}));
}

// --quiet leaves nothing but errors and warnings; off a terminal the
// progress is a line per file that names it.
TEST_F(CliShell, QuietAndALinePerFile) {
  std::vector<std::string> files;
  for (int i = 0; i < 3; ++i) files.push_back("lambda.fa");
  files.push_back("g/one.fa");
  std::vector<std::string> args = pair({"--each-record", "--tsv", "t.tsv"});
  args.insert(args.end(), files.begin(), files.end());
  const Outcome lines = cli(args);
  ASSERT_EQ(lines.status, 0) << lines.err;
  EXPECT_EQ(lines.err,
            "tavo-cli: file 1 of 4: lambda.fa\ntavo-cli: file 2 of 4: lambda.fa\n"
            "tavo-cli: file 3 of 4: lambda.fa\ntavo-cli: file 4 of 4: g/one.fa\n");
  args.push_back("-q");
  const Outcome quiet = cli(args);
  ASSERT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.err, "");
  const Outcome warned = cli(pair({"--quiet", "--output", "r.txt", "two.fa"}));
  EXPECT_EQ(warned.status, 0);
  EXPECT_EQ(warned.err.rfind("tavo-cli: warning: \"two.fa\" holds 2 records", 0), 0u) << warned.err;
  EXPECT_EQ(count(warned.err, "\n"), 1u) << "the warning only: " << warned.err;
  const Outcome failed = cli(pair({"-q", "--output", "r.txt", "missing.fa"}));
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(failed.err.find("missing.fa"), std::string::npos) << "errors still show";
}

// More files than the dialog takes, when records are templates.
TEST_F(CliShell, ManyFilesFromAList) {
  std::string list;
  for (int i = 0; i < 300; ++i) {
    const std::string name = "s" + std::to_string(i) + ".fa";
    spit(dir / "g" / name, ">r" + std::to_string(i) + "\nACGTACGTACGTACGTACGT\n");
    list += name + "\n";
  }
  spit(dir / "g" / "list.txt", list);
  const Outcome r = cli({"run", "--primer1", "ACGTACGTAC", "--primer2", "ACGTACGTAC",
                         "--each-record", "--output", "r.txt", "-q", "--template-list",
                         "g/list.txt"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(slurp(dir / "r.txt").find("Template Number: 300\r\n"), std::string::npos);
}

// A product on the minus strand is its reverse complement, as bedtools
// getfasta -s gives it from the BED line, on every row of the Klebsiella
// assemblies.
TEST_F(CliShell, FastaByStrandIsWhatBedtoolsGivesFromTheBed) {
  if (std::system("command -v bedtools >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "bedtools is not installed";
  const std::string data = "/usr/share/doc/kleborate/examples/data";
  if (!fs::exists(data + "/Klebs_HS11286.fna.xz"))
    GTEST_SKIP() << "kleborate-examples is not installed (" << data << ")";
  // 16S rRNA and rpoB primers: many products on both strands.
  spit(dir / "panel.txt",
       "16S AGAGTTTGATCMTGGCTCAG TACGGYTACCTTGTTACGACTT 1000 2000\n"
       "16Sv4 GTGCCAGCMGCCGCGGTAA GGACTACHVGGGTWTCTAAT 200 400\n"
       "rpoB CAGGTCGTCACGGTAACAAG GTGGTTCAGTTTCAGCATGTAC 200 1200\n");
  int rows = 0, minus = 0;
  for (const char* name : {"Klebs_HS11286", "Klebs_Kp1084", "MGH78578"}) {
    SCOPED_TRACE(name);
    const std::string fa = std::string(name) + ".fa";
    ASSERT_EQ(sh("xz -dc " + data + "/" + name + ".fna.xz > " + fa), 0);
    const Outcome r = cli({"run", "--primers", "panel.txt", "--each-record", "--bed", "p.bed",
                           "--fasta", "p.fa", "-q", fa});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(sh("bedtools getfasta -s -nameOnly -fi " + fa + " -bed p.bed -fo b.fa 2>/dev/null"),
              0);
    std::vector<std::string> ours, theirs;
    for (auto [text, out] : {std::pair{slurp(dir / "p.fa"), &ours}, {slurp(dir / "b.fa"), &theirs}}) {
      std::size_t at = 0;
      while (at < text.size()) {
        std::size_t e = text.find('\n', at);
        const std::string line = text.substr(at, e - at);
        if (line[0] == '>') out->emplace_back();
        else out->back() += line;
        at = e + 1;
      }
    }
    ASSERT_EQ(ours.size(), theirs.size());
    for (std::size_t i = 0; i < ours.size(); ++i) EXPECT_EQ(ours[i], theirs[i]) << "row " << i + 1;
    rows += static_cast<int>(ours.size());
    minus += static_cast<int>(count(slurp(dir / "p.bed"), "\t-\n"));
    fs::remove(dir / (fa + ".fai"));
  }
  EXPECT_GT(minus, 0) << "the panel has products on the minus strand";
  EXPECT_GT(rows, minus) << "and on the others";
}

}  // namespace
