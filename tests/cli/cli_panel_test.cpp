// tavo-cli run with a primer panel, per-pair result files and the product
// tables: what is refused before the run, and what a run writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/cli/cli_runner.h"
#include "tests/support/test_files.h"

namespace {

namespace fs = std::filesystem;
using testfiles::slurp;
using testfiles::spit;

using clitest::Outcome;

// Drives tavo-cli as a child command in a scratch folder and checks exit status, messages and the
// bytes it leaves behind. The first tests share a folder without a template and check that bad
// requests and bad panels leave nothing there. The later tests build on a fixture that adds a
// panel and a second template, read that panel with a small parser of their own, and use it to
// know which result files and rows to expect. Results are checked against single-pair runs,
// against each other and against bedtools and samtools, with small text splitters in between.
class CliPanel : public clitest::CliFixture {
 protected:
  // The files the scratch folder holds besides the captured streams.
  std::vector<std::string> written() const {
    std::vector<std::string> names;
    // The names keep the order listing() gives them, and the tests compare them with lists in name
    // order. panel.txt is left out because the tests write it themselves, so an empty result means
    // the command made nothing.
    for (const std::string& n : listing())
      if (n != "stdout" && n != "stderr" && n != "panel.txt") names.push_back(n);
    return names;
  }
};

// Requests that make no sense, and panels with a line that cannot be used,
// are refused with exit status 2 before anything is read or written: the
// template does not even exist.
TEST_F(CliPanel, RefusedBeforeAnythingIsReadOrWritten) {
  const std::string missing = (dir / "no-such-template.fa").string();
  spit(dir / "panel.txt", "a " + p1 + " " + p2 + "\n");
  const std::vector<std::string> single = {"run", "--primer1", p1, "--primer2", p2, "--template",
                                           missing};
  const std::vector<std::string> panel = {"run", "--primers", "panel.txt", "--template", missing};
  // The base command is taken by value, so one case's options never reach the next.
  auto with = [](std::vector<std::string> a, std::vector<std::string> more) {
    a.insert(a.end(), more.begin(), more.end());
    return a;
  };
  struct Case {
    std::vector<std::string> args;
    std::string err;  // the whole of standard error
  };
  // Neither base command names an output, so a case about another fault adds one, such as --tsv
  // t.tsv; the bare panel and single commands are the cases for the no-output messages.
  const Case cases[] = {
      {with(panel, {"--output", "r.txt", "--output-dir", "out"}),
       "tavo-cli: --output is not used with --primers: each pair's result file goes to "
       "--output-dir DIR, as DIR/NAME.txt.\n"},
      {with(panel, {"--primer1", p1, "--tsv", "t.tsv"}),
       "tavo-cli: --primers takes the place of --primer1 and --primer2; give one or the other.\n"},
      {with(panel, {"--name", "x", "--tsv", "t.tsv"}),
       "tavo-cli: --name names the pair of --primer1 and --primer2; a panel names its pairs.\n"},
      {panel,
       "tavo-cli: --primers needs an output: --output-dir DIR, --tsv FILE, --bed FILE, --fasta "
       "FILE or --alignments FILE.\n"},
      {with(single, {"--output-dir", "out"}),
       "tavo-cli: --output-dir holds the result files of a --primers panel; for one pair use "
       "--output.\n"},
      {with(single, {"--tsv", "t.tsv", "--name", "a b"}),
       "tavo-cli: --name \"a b\": use letters, digits and . _ + - (not \".\" or \"..\").\n"},
      {with(single, {"--tsv", "-", "--bed", "-"}),
       "tavo-cli: only one output can go to standard output (\"-\").\n"},
      {with(single, {"--output", "-", "--fasta", "-"}),
       "tavo-cli: only one output can go to standard output (\"-\").\n"},
      {with(single, {"--bed", ""}),
       "tavo-cli: an output needs a file name (\"-\": standard output).\n"},
      {{"run", "--primers", "-", "--template", "-", "--tsv", "t.tsv"},
       "tavo-cli: standard input (\"-\") can be read for the panel or for a template, not both.\n"},
      {single,
       "tavo-cli: no output: give --output RESULT (\"-\": standard output) or --tsv FILE, --bed "
       "FILE, --fasta FILE or --alignments FILE\n"},
      {{"run", "--primers", "panel.txt", "--tsv", "t.tsv"},
       "tavo-cli: no template: give files after the options, --template FILE or --template-list "
       "FILE\n"},
      {with(panel, {"--tsv", "t.tsv", "--max-product", "5"}),
       "tavo-cli: --max-product \"5\": Please enter an integer between 10 and 10000.\n"},
      {{"run", "--primers", "no-panel.txt", "--template", missing, "--tsv", "t.tsv"},
       "tavo-cli: cannot read the panel \"no-panel.txt\": No such file or directory.\n"},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    const Outcome r = cli(c.args);
    EXPECT_EQ(r.status, 2);
    // The whole text is compared, so a second message or a missing line end fails as well.
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(written(), std::vector<std::string>{});
  }
}

TEST_F(CliPanel, BadPanelLinesAreRefusedWithTheirNumberAndMessage) {
  const std::string missing = (dir / "no-such-template.fa").string();
  const std::string good = "# pairs\nlam\t" + p1 + "\t" + p2 + "\n";
  // Too few and too many fields end in the same reminder of the panel's form, so both kinds of
  // case share this text.
  const std::string fields =
      ": a pair is \"name primer1 primer2\", optionally followed by \"min max\" (product size "
      "bounds).";
  struct Case {
    std::string panel;
    std::string message;  // after "panel \"panel.txt\", "
  };
  const Case cases[] = {
      {good + "b ACGTZ ACGT\n",
       "line 3: primer 1 \"ACGTZ\" has \"Z\" at position 5; primers use A C G T U and the "
       "IUPAC codes R Y S W K M B D H V N"},
      {good + "b ACGT AC.GT\n", "line 3: primer 2 \"AC.GT\" has \".\" at position 3; primers use "
                                "A C G T U and the IUPAC codes R Y S W K M B D H V N"},
      {good + "\nb ACGT\n", "line 4: a field is missing" + fields},
      {good + "b ACGT ACGT 100\n", "line 3: a field is missing" + fields},
      {good + "b ACGT ACGT 100 200 300\n", "line 3: too many fields" + fields},
      {good + "lam ACGT ACGT\n", "line 3: the pair name \"lam\" is given already on line 2."},
      {good + "b ACGT ACGT 100 10001\n",
       "line 3: Max Product \"10001\": Please enter an integer between 10 and 10000."},
      {good + "b ACGT ACGT 1 500\n",
       "line 3: Min Product \"1\": Please enter an integer between 10 and 10000."},
      {good + "b ACGT ACGT 1OO 500\n", "line 3: Min Product \"1OO\": Please enter a positive integer."},
      {"../x ACGT ACGT\n",
       "line 1: the pair name \"../x\" cannot be a file name: use letters, digits and . _ + - (at "
       "most 251 of them; not \".\" or \"..\")."},
      {good + ".. ACGT ACGT\n",
       "line 3: the pair name \"..\" cannot be a file name: use letters, digits and . _ + - (at "
       "most 251 of them; not \".\" or \"..\")."},
      {"# only a comment\n", "the panel holds no pair."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.panel);
    spit(dir / "panel.txt", c.panel);
    // Both a folder and a table are asked for, so a folder made too early would show up in
    // written() just as a file would.
    const Outcome r = cli({"run", "--primers", "panel.txt", "--template", missing, "--output-dir",
                           "out", "--tsv", "t.tsv"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "tavo-cli: panel \"panel.txt\", " + c.message + "\n");
    EXPECT_EQ(written(), std::vector<std::string>{});
    // The same panel from standard input.
    const Outcome piped = cli({"run", "--primers", "-", "--template", missing, "--tsv", "t.tsv"},
                              (dir / "panel.txt").string());
    // Only the panel's name in the message changes, to "-"; the line numbers have to be the same
    // as when the panel is read from a file.
    EXPECT_EQ(piped.status, 2);
    EXPECT_EQ(piped.err, "tavo-cli: panel \"-\", " + c.message + "\n");
  }
}

// A final newline ends the last line and does not start an empty one: "a\n\nb\n" gives "a", "" and
// "b", and an empty text gives no line. A '\r' stays on its line.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t e = text.find('\n', at);
    // Without a further newline e is npos, and e - at is then a count larger than what is left,
    // which substr cuts to the end of the text.
    out.push_back(text.substr(at, e - at));
    if (e == std::string::npos) break;
    at = e + 1;
  }
  return out;
}

// Unlike lines(), this keeps an empty last field, so "a\t" gives "a" and "", and an empty line
// gives one empty field. Column numbers therefore stay right when a cell is empty.
std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out;
  std::size_t at = 0;
  for (;;) {
    const std::size_t e = line.find('\t', at);
    out.push_back(line.substr(at, e - at));
    if (e == std::string::npos) return out;
    at = e + 1;
  }
}

// The sequences of a FASTA text, in order, upper case.
std::string reverseComplement(const std::string& seq) {
  // The text is copied backwards, then each letter is swapped for its partner: AACG becomes GCAA,
  // then CGTT. Only upper-case A, C, G and T are swapped, which suits the upper-case output of
  // fastaSequences(); other letters stay as they are.
  std::string out(seq.rbegin(), seq.rend());
  for (char& c : out) c = c == 'A' ? 'T' : c == 'T' ? 'A' : c == 'C' ? 'G' : c == 'G' ? 'C' : c;
  return out;
}

// A '>' line opens a new sequence and the lines after it are joined, so texts wrapped at different
// widths compare equal. Header words are dropped, as is anything before the first header.
std::vector<std::string> fastaSequences(const std::string& text) {
  std::vector<std::string> seqs;
  for (const std::string& l : lines(text)) {
    if (!l.empty() && l[0] == '>') {
      seqs.emplace_back();
    } else if (!seqs.empty()) {
      // Upper and lower case letters lie 32 apart in ASCII, so 'a' (97) becomes 'A' (65). Case
      // differences between a template and a tool's output do not count.
      for (char c : l) seqs.back() += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    }
  }
  return seqs;
}

// A panel over lambda: the example's pair, degenerate and lower-case
// copies, its own bounds that keep or lose the 500 bp product, the pair
// turned round and primers of different lengths.
std::string lambdaPanel(const std::string& p1, const std::string& p2) {
  // The edits are made on copies, so the other rows keep the primers as given. The fixed positions
  // need primers of at least 13 letters.
  std::string deg1 = p1, deg2 = p2;
  deg1[3] = 'R';   // G
  deg1[10] = 'N';
  deg2[5] = 'Y';   // T
  deg2[12] = 'W';  // A
  std::string low2 = p2;
  // This shift is right for upper-case letters only, so p2 must hold nothing else.
  for (char& c : low2) c = static_cast<char>(c - 'A' + 'a');
  // The rows mix tabs, runs of spaces, a blank line and a comment after a pair, so reading the
  // panel is tested along with running it. Seven pairs come out, three of them with bounds of
  // their own. A pair added here also changes the count that EachResultFileIsThatOfThePairRunAlone
  // asserts.
  return "# lambda panel\n"
         "lam\t" + p1 + "\t" + p2 + "\n"
         "lam.deg " + deg1 + " " + deg2 + "   # degenerate codes\n"
         "\n"
         "lam_low\t" + p1 + "\t" + low2 + "\n"
         "lam+in  " + p1 + " " + p2 + " 400 600\n"
         "lam-out " + p1 + " " + p2 + " 100 300\n"
         "turned " + p2 + " " + p1 + "\n"
         "uneven " + p1.substr(0, 18) + " " + p2 + " 150 2000\n";
}

// Adds the lambda panel and a four-record template to the scratch folder, both written anew for
// each test. Tests ask panelPairs() which pairs to expect and do not rely on tavo-cli's own
// reading of the panel.
class CliPanelRuns : public CliPanel {
 protected:
  void SetUp() override {
    // The base goes first: the folder, the primers and the template path used below come from it.
    CliPanel::SetUp();
    spit(dir / "panel.txt", lambdaPanel(p1, p2));
    // A second template of several records (for --each-record).
    const std::string fa = slurp(lambda);
    // All after the first header line is joined into one string without newlines, so the cuts
    // below count bases and not file positions.
    std::string g;
    for (std::size_t i = fa.find('\n') + 1; i < fa.size(); ++i)
      if (fa[i] != '\n') g += fa[i];
    std::string multi;
    // Each piece runs from one cut up to the next, so five cuts give four records. The 500 bp
    // product at bases 7131 to 7630 falls whole into the second piece, where it is at 131 to 630.
    const std::size_t cuts[] = {0, 7000, 9000, 30000, g.size()};
    for (std::size_t r = 0; r + 1 < std::size(cuts); ++r) {
      multi += ">piece" + std::to_string(r + 1) + " of lambda\n";
      const std::string part = g.substr(cuts[r], cuts[r + 1] - cuts[r]);
      // Every line of a record but its last has 60 letters. samtools faidx needs such even lines
      // to index a file.
      for (std::size_t at = 0; at < part.size(); at += 60) multi += part.substr(at, 60) + "\n";
    }
    spit(dir / "pieces.fa", multi);
  }

  // The bounds stay text because they are passed on as command arguments; both are empty when the
  // panel row gives none.
  struct Pair {
    std::string name, primer1, primer2, min, max;
  };
  // Reads panel.txt afresh on each call and returns the pairs in panel order, which is also the
  // order expected of the table rows. It does not check its input: a row needs three fields, and
  // one with a lower bound needs the upper one too.
  std::vector<Pair> panelPairs() {
    std::vector<Pair> pairs;
    for (const std::string& l : lines(slurp(dir / "panel.txt"))) {
      // Without a '#' the find gives npos and the whole line is kept.
      std::string text = l.substr(0, l.find('#'));
      std::vector<std::string> f;
      std::size_t at = 0;
      while ((at = text.find_first_not_of(" \t", at)) != std::string::npos) {
        const std::size_t e = text.find_first_of(" \t", at);
        f.push_back(text.substr(at, e - at));
        // After the last field e is npos; the next search then starts past the end, finds nothing
        // and ends the loop.
        at = e;
      }
      if (f.empty()) continue;
      pairs.push_back({f[0], f[1], f[2], f.size() > 3 ? f[3] : "", f.size() > 3 ? f[4] : ""});
    }
    return pairs;
  }
};

// Each pair's DIR/NAME.txt is the result file of that pair run alone with
// the same settings, whatever the settings.
TEST_F(CliPanelRuns, EachResultFileIsThatOfThePairRunAlone) {
  const std::vector<std::vector<std::string>> settings = {
      {},
      {"--single-primer"},
      {"--pa-formula", "mean", "--pa-threshold", "0.7"},
      {"--up-threshold", "0.78", "--down-threshold", "0.78", "--pa-threshold", "0.6",
       "--min-product", "150", "--max-product", "5000"},
      {"--each-record", "--up-threshold", "0.78", "--down-threshold", "0.78", "--pa-threshold",
       "0.65", "--pa-formula", "1"},
  };
  const std::vector<Pair> pairs = panelPairs();
  // Without this check a parser that found no pairs would leave the loop below with nothing to
  // compare.
  ASSERT_EQ(pairs.size(), 7u);
  // Guards against a comparison of nothing but empty results. It turns true only when some result
  // file has no "Pn: 0" line at all.
  bool someProducts = false;
  for (const std::vector<std::string>& extra : settings) {
    std::string what;
    for (const std::string& a : extra) what += a + " ";
    SCOPED_TRACE(what);
    // Files left from the previous settings would otherwise be compared and counted as if this run
    // had written them.
    fs::remove_all(dir / "out");
    std::vector<std::string> args = {"run",        "--primers", "panel.txt", "--template", lambda,
                                     "--template", "pieces.fa", "--output-dir", "out"};
    args.insert(args.end(), extra.begin(), extra.end());
    const Outcome panel = cli(args);
    ASSERT_EQ(panel.status, 0) << panel.err;
    for (const Pair& p : pairs) {
      SCOPED_TRACE(p.name);
      std::vector<std::string> alone = {"run",        "--primer1", p.primer1, "--primer2",
                                        p.primer2,    "--template", lambda,   "--template",
                                        "pieces.fa",  "--output",  "alone.txt"};
      alone.insert(alone.end(), extra.begin(), extra.end());
      // The pair's own bounds come after the extra settings. With the fourth settings lam+in thus
      // gets --min-product 150 and then 400, and the comparison relies on the later value
      // counting.
      if (!p.min.empty()) alone.insert(alone.end(), {"--min-product", p.min, "--max-product", p.max});
      const Outcome single = cli(alone);
      ASSERT_EQ(single.status, 0) << single.err;
      const std::string expected = slurp(dir / "alone.txt");
      // Comparing inside EXPECT_TRUE keeps a failure from printing two whole result files.
      EXPECT_TRUE(slurp(dir / "out" / (p.name + ".txt")) == expected);
      someProducts = someProducts || expected.find("Pn: 0\r\n") == std::string::npos;
    }
    std::size_t files = 0;
    // Each regular file adds one, so a result file too many fails here, which the loop over the
    // pairs would not notice.
    for (const auto& e : fs::directory_iterator(dir / "out")) files += e.is_regular_file();
    EXPECT_EQ(files, pairs.size());
  }
  EXPECT_TRUE(someProducts);
}

// The tables against the result files, then against the field's own tools:
// bedtools getfasta on the BED and samtools faidx on the TSV's regions cut
// the FASTA's sequences out of the templates.
TEST_F(CliPanelRuns, TablesAgreeWithTheResultFilesAndWithBedtoolsAndSamtools) {
  // samtools and bedtools keep their index, NAME.fai, beside the template, so they work on a copy
  // in the scratch folder.
  spit(dir / "lambda.fa", slurp(lambda));
  for (const bool eachRecord : {false, true}) {
    SCOPED_TRACE(eachRecord ? "pieces, each record" : "lambda");
    fs::remove_all(dir / "out");
    const std::string templ = eachRecord ? "pieces.fa" : "lambda.fa";
    std::vector<std::string> args = {"run", "--primers", "panel.txt", "--template", templ,
                                     "--up-threshold", "0.78", "--down-threshold", "0.78",
                                     "--pa-threshold", "0.6", "--output-dir", "out",
                                     "--tsv", "p.tsv", "--bed", "p.bed", "--fasta", "p.fa"};
    if (eachRecord) args.push_back("--each-record");
    const Outcome o = cli(args);
    ASSERT_EQ(o.status, 0) << o.err;

    // The result files' rows, pair by pair in panel order.
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> rowPair;
    for (const Pair& p : panelPairs()) {
      const std::string text = slurp(dir / "out" / (p.name + ".txt"));
      // Result files end their lines with "\r\n". The first line is skipped, and the rows go on up
      // to a line holding just "#".
      std::size_t at = text.find("\r\n") + 2;
      while (text.compare(at, 3, "#\r\n") != 0) {
        const std::size_t e = text.find("\r\n", at);
        rows.push_back(fields(text.substr(at, e - at)));
        rowPair.push_back(p.name);
        at = e + 2;
      }
    }
    ASSERT_GT(rows.size(), 3u);
    const std::vector<std::string> tsv = lines(slurp(dir / "p.tsv"));
    const std::vector<std::string> bed = lines(slurp(dir / "p.bed"));
    const std::vector<std::string> fasta = fastaSequences(slurp(dir / "p.fa"));
    // The TSV has a header line and the BED none. These size checks have to be assertions that
    // stop the test, because the loop below indexes all three lists by row.
    ASSERT_EQ(tsv.size(), rows.size() + 1);
    ASSERT_EQ(bed.size(), rows.size());
    ASSERT_EQ(fasta.size(), rows.size());
    std::string regions;
    // The FASTA's sequences on the template's strand (a "-" product is
    // written reverse complemented), for samtools faidx.
    std::vector<std::string> plusStrand = fasta;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const std::vector<std::string> t = fields(tsv[i + 1]);
      const std::vector<std::string> b = fields(bed[i]);
      EXPECT_EQ(t[0], rowPair[i]);
      // The result file orders its columns differently: its fields 0 to 3 are matched with TSV
      // columns 8, 6, 1 and 7.
      EXPECT_EQ(t[1], rows[i][2]);
      // Result rows count from 0 with the last base included, the TSV counts from 1. A row with
      // 7130 and 7629 is 7131 and 7630 in the TSV.
      EXPECT_EQ(std::stol(t[4]), std::stol(rows[i][4]) + 1);
      EXPECT_EQ(std::stol(t[5]), std::stol(rows[i][5]) + 1);
      EXPECT_EQ(t[6], rows[i][1]);
      EXPECT_EQ(t[7], rows[i][3]);
      EXPECT_EQ(t[8], rows[i][0]);
      EXPECT_EQ(b[0], t[3]);
      EXPECT_EQ(b[1], rows[i][4]);
      // A BED start counts from 0 and its end is one past the last base: 7130 and 7629 in the row
      // become 7130 and 7630, and the difference is the length, 500.
      EXPECT_EQ(std::stol(b[2]), std::stol(rows[i][5]) + 1);
      // Anything from a ':' on is cut off before comparing. Pair names cannot hold a ':', so the
      // cut never shortens the name itself.
      EXPECT_EQ(b[3].substr(0, b[3].find(':')), rowPair[i]);
      EXPECT_EQ(fasta[i].size(), std::stoul(rows[i][1]));
      EXPECT_EQ(t[13], templ) << "the file as given";
      if (b[5] == "-") plusStrand[i] = reverseComplement(fasta[i]);
      // A samtools region counts from 1 with both ends included, as the TSV does, so its columns
      // go in unchanged.
      regions += t[3] + ":" + t[4] + "-" + t[5] + "\n";
    }
    spit(dir / "regions.txt", regions);
    // With -s bedtools reverse complements the "-" rows itself, so its output is compared with the
    // FASTA directly. samtools below is given no strand and is compared with plusStrand.
    ASSERT_EQ(sh("bedtools getfasta -s -fi " + templ + " -bed p.bed -fo bedtools.fa"), 0);
    EXPECT_EQ(fastaSequences(slurp(dir / "bedtools.fa")), fasta);
    ASSERT_EQ(sh("samtools faidx " + templ + " -r regions.txt -o samtools.fa"), 0);
    EXPECT_EQ(fastaSequences(slurp(dir / "samtools.fa")), plusStrand);
    fs::remove(dir / (templ + ".fai"));
  }
}

TEST_F(CliPanelRuns, ThreadsWriteTheSameBytesAsOneThread) {
  // Returns everything one run wrote as a single string: the FASTA from standard output, both
  // tables, then the result files in panel order. A change in the order of rows therefore shows as
  // well as a change in their content.
  auto runWith = [&](const std::string& threads) {
    fs::remove_all(dir / "out");
    const Outcome o = cli({"run", "--primers", "panel.txt", "--template", lambda, "--template",
                           "pieces.fa", "--each-record", "--up-threshold", "0.76",
                           "--down-threshold", "0.76", "--pa-threshold", "0.6", "--threads",
                           threads, "--output-dir", "out", "--tsv", "p.tsv", "--bed", "p.bed",
                           "--fasta", "-"});
    // An ASSERT cannot be used here, since it returns without a value and this lambda returns a
    // string.
    EXPECT_EQ(o.status, 0) << o.err;
    std::string all = o.out + slurp(dir / "p.tsv") + slurp(dir / "p.bed");
    for (const Pair& p : panelPairs()) all += slurp(dir / "out" / (p.name + ".txt"));
    return all;
  };
  const std::string one = runWith("1");
  // The 500 bp product must be in the tables, or equal outputs could simply be empty ones.
  ASSERT_NE(one.find("\t500\t"), std::string::npos);
  for (const char* n : {"2", "7"}) EXPECT_TRUE(runWith(n) == one) << n << " threads";
}

// One pair: the tables without a result file, under --name (default
// "pair"); with --output as well, the result file is the plain run's.
TEST_F(CliPanelRuns, OnePairWritesTablesWithOrWithoutItsResultFile) {
  const std::vector<std::string> pair = {"run", "--primer1", p1, "--primer2", p2, "--template",
                                         lambda};
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> a = pair;
    a.insert(a.end(), more.begin(), more.end());
    return a;
  };
  // The result file of a run without tables is the reference for the run with tables further down.
  ASSERT_EQ(cli(with({"--output", "plain.txt"})).status, 0);
  Outcome o = cli(with({"--tsv", "-"}));
  ASSERT_EQ(o.status, 0) << o.err;
  // The whole table is compared, so a new, renamed or moved column fails here. For the row, 7630 -
  // 7131 + 1 gives the length 500, and "-" fills the mismatch positions when there are none.
  EXPECT_EQ(o.out, "pair\ttemplate\ttemplate_name\trecord_id\tstart\tend\tlength\tdirection\tpa\t"
                   "iup\tidn\tupstream_site\tdownstream_site\tfile\tup_mismatches\tdown_mismatches\t"
                   "up_mismatch_at\tdown_mismatch_at\n"
                   "pair\t1\tgi|9626243|ref|NC_001416.1| Enterobacteria phage lambda, complete "
                   "genome\tgi|9626243|ref|NC_001416.1|\t7131\t7630\t500\t1->2\t1.000000\t1.000000\t"
                   "1.000000\tGATGAGTTCGTGTCCGTACAACTGG\tGGCGCTGTGGCTGATTTCGATAACC\t" +
                       lambda + "\t0\t0\t-\t-\n");
  o = cli(with({"--bed", "-", "--name", "lambda-500", "--output", "r.txt", "--fasta", "f.fa"}));
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "gi|9626243|ref|NC_001416.1|\t7130\t7630\tlambda-500\t1000\t+\n");
  EXPECT_TRUE(slurp(dir / "r.txt") == slurp(dir / "plain.txt"));
  const std::string header =
      ">lambda-500 gi|9626243|ref|NC_001416.1|:7131-7630(+) Pa=1.000000 dir=1->2\n";
  const std::string fasta = slurp(dir / "f.fa");
  EXPECT_EQ(fasta.substr(0, header.size()), header);
  // The expected bases are cut straight from the template: 500 letters from index 7130 are bases
  // 7131 to 7630. The product is on the "+" strand, so nothing is turned round.
  EXPECT_EQ(fastaSequences(fasta),
            std::vector<std::string>{fastaSequences(slurp(lambda))[0].substr(7130, 500)});
  // The exact list also shows that "-" did not become a file of that name.
  EXPECT_EQ(written(), (std::vector<std::string>{"f.fa", "pieces.fa", "plain.txt", "r.txt"}));
}

// Outputs that cannot be written are refused before a template is read,
// with the file named, and nothing is written.
TEST_F(CliPanelRuns, AnOutputThatCannotBeWrittenIsRefusedBeforeTheRun) {
  // The panel's pair "turned" would have its result file at this path, so that one output cannot
  // be opened while the other pairs' can.
  fs::create_directories(dir / "out" / "turned.txt");  // a folder in the way
  spit(dir / "not-a-folder", "kept");
  const std::vector<std::string> base = {"run", "--primers", "panel.txt", "--template", lambda};
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> a = base;
    a.insert(a.end(), more.begin(), more.end());
    return a;
  };
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {with({"--output-dir", "out", "--tsv", "p.tsv"}), "Cannot write result file \"out/turned.txt\""},
      {with({"--tsv", "p.tsv", "--bed", "no-such-folder/p.bed"}),
       "Cannot write BED file \"no-such-folder/p.bed\""},
      {with({"--output-dir", "not-a-folder", "--bed", "p.bed"}),
       "Cannot make the folder \"not-a-folder\" for the result files"},
  };
  for (const auto& c : cases) {
    const Outcome o = cli(c.args);
    // Status 1 and not 2: the request itself makes sense, but the file system does not allow it.
    EXPECT_EQ(o.status, 1) << c.message;
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    EXPECT_FALSE(fs::exists(dir / "p.tsv"));
    EXPECT_FALSE(fs::exists(dir / "p.bed"));
    // An iterator equal to the end iterator means that the folder in the way is still there and
    // still empty.
    EXPECT_EQ(fs::directory_iterator(dir / "out" / "turned.txt"), fs::directory_iterator());
    EXPECT_EQ(slurp(dir / "not-a-folder"), "kept");
  }
}

// An output that fails while it is written (here: larger than the file size
// limit) is named; the others are written all the same.
TEST_F(CliPanelRuns, AFailedOutputIsNamedAndTheOthersAreWritten) {
  const std::vector<std::string> args = {"run", "--primers", "panel.txt", "--template", lambda,
                                         "--output-dir", "out", "--tsv", "p.tsv",
                                         "--fasta", "p.fa", "--bed", "p.bed"};
  // A first run without a limit gives the file sizes from which the limit is worked out, and the
  // bytes the second run has to repeat.
  ASSERT_EQ(cli(args).status, 0);
  // The product sequences are the largest output; the limit lets every other
  // one through.
  std::uintmax_t others = std::max(fs::file_size(dir / "p.tsv"), fs::file_size(dir / "p.bed"));
  for (const auto& e : fs::directory_iterator(dir / "out")) others = std::max(others, fs::file_size(e));
  const std::string fasta = slurp(dir / "p.fa");
  const std::map<std::string, std::string> before = {
      {"p.tsv", slurp(dir / "p.tsv")}, {"p.bed", slurp(dir / "p.bed")}};
  // The limit below is others + 256, so the FASTA is more than 256 bytes over it while each other
  // output stays at least 256 bytes under. If the panel or template changes and this margin is
  // lost, the test stops here.
  ASSERT_GT(fasta.size(), others + 512);
  // The outputs of the first run are removed so that whatever is found later was written under the
  // limit.
  fs::remove(dir / "p.tsv");
  fs::remove(dir / "p.bed");
  fs::remove_all(dir / "out");
  // Old content under the output's name shows whether a failed write leaves the earlier file
  // untouched.
  spit(dir / "p.fa", "kept");

  const Outcome o = cli(args, "/dev/null", static_cast<rlim_t>(others + 256));
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("Cannot write FASTA file \"p.fa\": writing failed"), std::string::npos)
      << o.err;
  EXPECT_EQ(slurp(dir / "p.fa"), "kept");
  for (const auto& [name, bytes] : before) EXPECT_EQ(slurp(dir / name), bytes) << name;
  for (const Pair& p : panelPairs())
    EXPECT_TRUE(fs::is_regular_file(dir / "out" / (p.name + ".txt"))) << p.name;
  // The exact list also fails if the broken write leaves a partial file behind under another name.
  EXPECT_EQ(written(), (std::vector<std::string>{"out", "p.bed", "p.fa", "p.tsv", "pieces.fa"}));
}

}  // namespace
