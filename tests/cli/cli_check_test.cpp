// tavo-cli check: the panel read by the run's reader, every bad line named
// as a run names it; the settings by their ranges, each one; the TSV's
// columns as the table writes them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "output/product_tables.h"
#include "tests/cli/cli_runner.h"

namespace {

using clitest::Outcome;

// Each test writes a panel into the fixture's folder and starts the program on it. Running check
// and run over the same file lets their error output be compared directly instead of against a
// second copy of the wording.
class CheckTest : public clitest::CliFixture {
 protected:
  // Returns the bare file name, not the full path, because the messages quote the panel as it was
  // given on the command line. Each call replaces the previous panel.
  std::string panel(const std::string& text) {
    testfiles::spit(dir / "panel.txt", text);
    return "panel.txt";
  }
  // The message a run gives for the panel, without the "tavo-cli: " prefix.
  std::string runMessage() {
    // Reads whatever panel() wrote last, so it has to be called before the next panel(). The panel
    // must be one that run refuses, since status 2 is expected here.
    const Outcome run = cli({"run", "--primers", "panel.txt", "--template", lambda, "--tsv", "t.tsv"});
    EXPECT_EQ(run.status, 2);
    return run.err;
  }
};

TEST_F(CheckTest, EachBadPanelLineGetsTheRunsMessage) {
  const std::string good = "ok ACGTACGTAC TTGCAACGTC\n";
  // One character over the limit of 251.
  const std::string longName(252, 'n');
  struct Case {
    std::string line;
    std::string says;
  } cases[] = {
      {"../x ACGTACGTAC TTGCAACGTC", "the pair name \"../x\" cannot be a file name"},
      {"l\xc3\xa4m ACGTACGTAC TTGCAACGTC", "cannot be a file name"},
      {longName + " ACGTACGTAC TTGCAACGTC", "at most 251"},
      {"p ACGTACGTAX TTGCAACGTC", "primer 1 \"ACGTACGTAX\" has \"X\" at position 10"},
      {"p ACGTACGTAC TTGCAACGTC 5 300", "Please enter an integer between 10 and 10000."},
      {"p ACGTACGTAC TTGCAACGTC 100", "a field is missing"},
      {"ok ACGTACGTAC TTGCAACGTC", "is given already on line 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    panel(good + c.line + "\n");
    const Outcome check = cli({"check", "--panel", "panel.txt"});
    EXPECT_EQ(check.status, 2);
    EXPECT_NE(check.err.find(c.says), std::string::npos) << check.err;
    // Checked apart from the wording, so a case fails if the right complaint is tied to the wrong
    // line.
    EXPECT_NE(check.err.find("panel \"panel.txt\", line 2: "), std::string::npos) << check.err;
    // Word for word the run's refusal.
    EXPECT_EQ(check.err, runMessage());
    EXPECT_EQ(check.out, "");
  }
}

TEST_F(CheckTest, EveryBadLineIsNamedNotOnlyTheFirst) {
  panel("# three bad lines among good ones\n"
        "a ACGTACGTAC TTGCAACGTC\n"
        "../x ACGT ACGT\n"
        "b ACGTACGTAC TTGCAACGTC 100 300\n"
        "c ACGTX ACGT\n"
        "a ACGT ACGT\n"
        "d ACGT ACGT\n");
  const Outcome check = cli({"check", "--panel", "panel.txt", "--pairs"});
  EXPECT_EQ(check.status, 2);
  // Good pairs stand between the bad lines, yet --pairs lists none of them once a line is refused.
  EXPECT_EQ(check.out, "");
  std::vector<std::string> lines;
  // Splits the error output at each newline. The condition sets nl before the body uses it, and at
  // then moves just past that newline.
  for (std::size_t at = 0, nl; (nl = check.err.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(check.err.substr(at, nl - at));
  // Stops the test here on a wrong count, since the lines are indexed below.
  ASSERT_EQ(lines.size(), 3u) << check.err;
  // Searching backwards from position 0 can only match at the start, so a result of 0 means the
  // line begins with this text.
  EXPECT_EQ(lines[0].rfind("tavo-cli: panel \"panel.txt\", line 3: the pair name \"../x\"", 0), 0u);
  EXPECT_EQ(lines[1].rfind("tavo-cli: panel \"panel.txt\", line 5: primer 1 \"ACGTX\"", 0), 0u);
  EXPECT_EQ(lines[2], "tavo-cli: panel \"panel.txt\", line 6: the pair name \"a\" is given "
                      "already on line 2.");

  // Only bad lines: each named, and not "no pair" on top of them.
  panel("../x A C\n./y A C\n");
  const Outcome bad = cli({"check", "--panel", "panel.txt"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("line 1:"), std::string::npos);
  EXPECT_NE(bad.err.find("line 2:"), std::string::npos);
  EXPECT_EQ(bad.err.find("holds no pair"), std::string::npos);
  panel("# nothing\n");
  EXPECT_NE(cli({"check", "--panel", "panel.txt"}).err.find("the panel holds no pair."),
            std::string::npos);
  const Outcome missing = cli({"check", "--panel", "none.txt"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err, "tavo-cli: cannot read the panel \"none.txt\": No such file or directory.\n");
}

TEST_F(CheckTest, PairsAreListedAsTheRunReadsThem) {
  // Covers leading blanks, mixed tabs and spaces, a trailing comment and a CRLF ending. The panel
  // arrives through standard input, named "-".
  panel("# comment\n\n  p1\tACGTACGTAC\t TTGCAACGTC  100 300 # tail\r\n\tp2 acgu C\n");
  const Outcome check = cli({"check", "--panel", "-", "--pairs"}, (dir / "panel.txt").string());
  EXPECT_EQ(check.status, 0) << check.err;
  // Fields come out separated by single tabs, the bases as typed ("acgu" stays lower case with its
  // u), and a pair without a product range shows "-" twice.
  EXPECT_EQ(check.out, "p1\tACGTACGTAC\tTTGCAACGTC\t100\t300\np2\tacgu\tC\t-\t-\n");
  EXPECT_EQ(check.err, "");
  // Without --pairs a good panel prints nothing.
  EXPECT_EQ(cli({"check", "--panel", "panel.txt"}).out, "");
  // --pairs without a panel is refused.
  EXPECT_EQ(cli({"check", "--pairs"}).status, 2);
}

TEST_F(CheckTest, EverySettingOutOfRangeIsNamedWithTheRunsMessage) {
  const Outcome bad = cli({"check", "--up-threshold", "1.5", "--min-product", "5",
                           "--max-product", "20000", "--pa-formula", "bogus"});
  EXPECT_EQ(bad.status, 2);
  // Each message is searched for on its own, so the order in which check reports the settings is
  // left open.
  for (const char* message :
       {"tavo-cli: --max-product \"20000\": Please enter an integer between 10 and 10000.\n",
        "tavo-cli: --min-product \"5\": Please enter an integer between 10 and 10000.\n",
        "tavo-cli: --up-threshold \"1.5\": Please enter a number between 0 and 1.\n",
        "tavo-cli: --pa-formula takes \"product\" or \"mean\", not \"bogus\"\n"})
    EXPECT_NE(bad.err.find(message), std::string::npos) << message << " in " << bad.err;
  // Each message is the run's own.
  for (const std::vector<std::string>& setting :
       std::vector<std::vector<std::string>>{{"--up-threshold", "1.5"}, {"--min-product", "5"},
                                             {"--pa-formula", "bogus"}}) {
    // A run that is complete apart from the one bad setting appended to it, so its error output
    // concerns that setting alone and must appear whole within check's.
    std::vector<std::string> run = {"run", "--primer1", p1, "--primer2", p2, "--template",
                                    lambda, "--output", "r.txt"};
    run.insert(run.end(), setting.begin(), setting.end());
    const Outcome ran = cli(run);
    EXPECT_EQ(ran.status, 2);
    EXPECT_NE(bad.err.find(ran.err), std::string::npos) << ran.err;
  }
  // Settings pass without any panel, and a value may also be joined to its option with "=".
  const Outcome good = cli({"check", "--up-threshold", "0.9", "--single-primer", "--pa-formula",
                            "mean", "--min-product=100"});
  EXPECT_EQ(good.status, 0) << good.err;
  EXPECT_EQ(good.err, "");
  // A value read in part warns as the run does, and passes.
  const Outcome part = cli({"check", "--up-threshold", "0.5x"});
  // Only the warning tells this from a clean pass, as the status is still 0.
  EXPECT_EQ(part.status, 0);
  EXPECT_NE(part.err.find("warning: --up-threshold \"0.5x\" is read as"), std::string::npos);
  // Templates and outputs are not what check takes.
  for (const char* option : {"--template", "--output", "--tsv", "--threads"})
    EXPECT_NE(cli({"check", option, "x"}).err.find("unknown option"), std::string::npos) << option;
}

TEST_F(CheckTest, TsvColumnsAreTheTablesHeader) {
  const Outcome columns = cli({"check", "--tsv-columns"});
  EXPECT_EQ(columns.status, 0);
  EXPECT_EQ(columns.out, std::string(kProductTsvHeader) + "\n");
  const Outcome run = cli({"run", "--primer1", p1, "--primer2", p2, "--template", lambda, "--tsv", "-"});
  ASSERT_EQ(run.status, 0) << run.err;
  // Compares the first line with its newline. If the run printed no newline, npos + 1 wraps to 0,
  // the substring is empty and the comparison fails.
  EXPECT_EQ(run.out.substr(0, run.out.find('\n') + 1), columns.out);
}

}  // namespace
