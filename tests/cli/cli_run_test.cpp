// tavo-cli run as a script uses it: exit status, messages, and the same
// result file as a run through the dialog operations.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pipeline/run_procedure.h"
#include "tests/cli/cli_runner.h"
#include "tests/support/fake_dialog.h"
#include "tests/support/test_files.h"

namespace {

using testfiles::slurp;
using testfiles::spit;

using clitest::Outcome;

class CliRun : public clitest::CliFixture {
 protected:
  void SetUp() override {
    CliFixture::SetUp();
    // A full path, so that the program, which runs in the scratch folder, and the test, which does
    // not, mean the same file.
    out = (dir / "out.txt").string();
  }

  // The extra arguments go last. Without any, the list ends with the value of --output, which
  // OutputProblemsAreNamedBeforeTheTemplatesAreRead replaces through back(). With them an option
  // may stand twice, as --primer2 does in RejectedSettings.
  std::vector<std::string> lambdaRun(std::vector<std::string> extra = {}) {
    std::vector<std::string> a = {"run", "--primer1", p1, "--primer2", p2, "--template", lambda,
                                  "--output", out};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }

  std::string out;
};

TEST_F(CliRun, SameFileAsTheDialogForTheSameSettings) {
  // The options and the settings of a case must say the same thing by hand; a change to one needs
  // the other. " 0.75x" stands for 0.75, and the third case uses the "--option=value" form.
  struct Case {
    std::vector<std::string> options;
    RunSettings settings;  // primers, templates and output are filled below
  } cases[] = {
      {{}, RunSettings{}},
      {{"--up-threshold", "0.7", "--down-threshold", " 0.75x", "--pa-threshold", "0.5",
        "--min-product", "100", "--max-product", "10000", "--pa-formula", "mean"},
       [] {
         RunSettings s;
         s.upThreshold = 0.7;
         s.downThreshold = 0.75;
         s.paThreshold = 0.5;
         s.minProduct = 100;
         s.maxProduct = 10000;
         s.paFormula = PaMean;
         return s;
       }()},
      {{"--single-primer", "--up-threshold=0.78", "--down-threshold=0.78", "--pa-threshold=0.5",
        "--max-product=9000", "--min-product=10"},
       [] {
         RunSettings s;
         s.singlePrimer = 1;
         s.upThreshold = s.downThreshold = 0.78;
         s.paThreshold = 0.5;
         s.maxProduct = 9000;
         s.minProduct = 10;
         return s;
       }()},
  };
  // Not const: the fields common to all cases are filled into c.settings below.
  for (Case& c : cases) {
    std::vector<std::string> args = lambdaRun(c.options);
    args.push_back("--template");
    args.push_back(lambda);  // two templates
    args.push_back("--verbose");
    const Outcome r = cli(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "") << "nothing on standard output";
    EXPECT_NE(r.err.find("Search Template 2:\nUpstream search with PM1..\tDone.\n"),
              std::string::npos)
        << "the log, without carriage returns, with --verbose";

    RunSettings& s = c.settings;
    s.primer1 = p1;
    s.primer2 = p2;
    // Has to match the number of paths in templatePaths and the two --template options given
    // above.
    s.templateCount = 2;
    s.templatePaths = {lambda, lambda};
    s.resultDataPath = (dir / "dialog.txt").string();
    s.resultDataName = "dialog.txt";
    // cli() starts a process of its own, but the dialog's run takes place in this one, so what it
    // leaves in global state would reach the next case. StopFlag is therefore set before each run.
    StopFlag = 1;
    FakeDialog dialog(s);
    onStartPcr(s, dialog);
    const std::string expected = slurp(dir / "dialog.txt");
    // Two empty strings would compare equal, so the reference must hold something before it is
    // used.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(slurp(out), expected);
  }
}

TEST_F(CliRun, LambdaExample) {
  const Outcome r = cli(lambdaRun());
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string file = slurp(out);
  // The offset is part of the check: exactly 70 bytes must stand before the first product row.
  // Both coordinates are inclusive, so 7629 - 7130 + 1 gives the 500 in the second field.
  EXPECT_EQ(file.find("1.000000\t500\t1\t1->2\t7130\t7629\t1.000000\t1.000000\t"), 70u);
}

// 10001 and 9 lie just outside the two ends of the range. A number out of range and a text that is
// no number get different messages, so "-5" and "abc" are separate cases. A primer with a letter
// that is no code exits 1 where the other cases exit 2, and its position counts from 1: the "1" of
// "AC1T" is the third character. With "x" for --up-threshold and "2" for --pa-threshold the
// message is the one for "2", so the PA threshold is read first.
TEST_F(CliRun, RejectedSettings) {
  const std::string range = "Please enter an integer between 10 and 10000.";
  const std::string notInt = "Please enter a positive integer.";
  const std::string between = "Please enter a number between 0 and 1.";
  const std::string notNum = "Please enter a number.";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  } cases[] = {
      {lambdaRun({"--min-product", "-5"}), 2, range},
      {lambdaRun({"--max-product", "10001"}), 2, range},
      {lambdaRun({"--max-product", "9"}), 2, range},
      {lambdaRun({"--min-product", "abc"}), 2, notInt},
      {lambdaRun({"--min-product", ""}), 2, notInt},
      {lambdaRun({"--up-threshold", "1.5"}), 2, between},
      {lambdaRun({"--down-threshold", "-0.1"}), 2, between},
      {lambdaRun({"--pa-threshold", "x"}), 2, notNum},
      // The dialog's order: Max Product is read before Min Product and the thresholds.
      {lambdaRun({"--up-threshold", "x", "--min-product", "abc", "--max-product", "5"}), 2, range},
      {lambdaRun({"--up-threshold", "x", "--pa-threshold", "2"}), 2, between},
      {{"run", "--primer1", "ACGT", "--template", "t", "--output", "o"}, 2,
       "--primer2 is missing: a pair needs --primer1 SEQ and --primer2 SEQ"},
      {{"run", "--template", "t", "--output", "o"}, 2,
       "no primers: give --primer1 SEQ and --primer2 SEQ, or a panel with --primers PANEL"},
      {{"run", "--primer1", "ACGT", "--primer2", "ACGT", "--single-primer", "--output", "o"}, 2,
       "no template: give files after the options, --template FILE or --template-list FILE"},
      {{"run", "--primer1", "ACGT", "--primer2", "ACGT", "--template", "t"}, 2,
       "no output: give --output RESULT (\"-\": standard output) or --tsv"},
      {{"run", "--primer1", "AC1T", "--primer2", "ACGT", "--template", "t", "--output", "o"}, 1,
       "--primer1: \"AC1T\" has \"1\" at position 3; primers use A C G T U and the IUPAC codes "
       "R Y S W K M B D H V N"},
      {lambdaRun({"--primer2", "ACGJ"}), 1, "--primer2: \"ACGJ\" has \"J\" at position 4"},
      {lambdaRun({"--bogus"}), 2, "unknown option"},
      {lambdaRun({"--up-threshold"}), 2, "needs a value"},
      {lambdaRun({"--pa-formula", "median"}), 2, "median"},
      {lambdaRun({"--threads", "0"}), 2, "--threads takes a whole number"},
      {lambdaRun({"--threads", "2x"}), 2, "--threads takes a whole number"},
      {lambdaRun({"--threads", "-3"}), 2, "--threads takes a whole number"},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    // Removed before each run, so that the check below speaks of this case alone. The cases with
    // "o" as output would write it in the scratch folder, hence the second check.
    std::filesystem::remove(out);
    const Outcome r = cli(c.args);
    // EXPECT, not ASSERT, so that one wrong case does not hide those after it; the line joins the
    // arguments to tell which case it was.
    EXPECT_EQ(r.status, c.status) << line << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << line << "\n" << r.err;
    EXPECT_EQ(r.out, "") << line;
    EXPECT_FALSE(std::filesystem::exists(out)) << line;
    EXPECT_FALSE(std::filesystem::exists(dir / "o")) << line;
  }
  // A range message appears once, not once per later field.
  const Outcome r = cli(lambdaRun({"--min-product", "-5", "--up-threshold", "7"}));
  // This text begins both threshold messages, so one search rules out both. The range message says
  // "an integer" and does not match.
  EXPECT_EQ(r.err.find("Please enter a number"), std::string::npos) << r.err;
}

// Every setting is checked before the run begins: a rejected one is the only
// thing on standard error (no procedure log, no template opened) and exits 2;
// a run that began and failed exits 1.
TEST_F(CliRun, SettingsAreCheckedBeforeTheRunBegins) {
  // Never created, so any attempt to open it would add a message that names it to standard error.
  // With --verbose in every case, a run that had begun would show its log there too.
  const std::string missing = (dir / "missing.fa").string();
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;  // the whole of standard error; empty: only checked to name the file
  } cases[] = {
      {{"run", "--primer1", p1, "--primer2", p2, "--template", missing, "--output", out,
        "--verbose", "--max-product", "5"},
       2, "tavo-cli: --max-product \"5\": Please enter an integer between 10 and 10000.\n"},
      {{"run", "--template", missing, "--output", out, "--verbose", "--up-threshold", "0.9"}, 2,
       "tavo-cli: no primers: give --primer1 SEQ and --primer2 SEQ, or a panel with --primers "
       "PANEL\n"},
      {{"run", "--primer1", p1, "--primer2", p2, "--template", missing, "--verbose"}, 2,
       "tavo-cli: no output: give --output RESULT (\"-\": standard output) or --tsv FILE, --bed "
       "FILE, --fasta FILE or --alignments FILE\n"},
      {{"run", "--primer1", p1, "--primer2", p2, "--template", missing, "--output", out,
        "--verbose"},
       1, ""},
  };
  for (const Case& c : cases) {
    const Outcome r = cli(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (!c.err.empty()) {
      // The whole text is compared, which also shows that nothing came before or after the
      // message.
      EXPECT_EQ(r.err, c.err);
    } else {
      // The last case has settings that pass, so the run must have begun, shown by the log's
      // heading, before the template fails.
      EXPECT_NE(r.err.find("TAVO: Computing Procedure\n"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("missing.fa"), std::string::npos) << r.err;
    }
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

TEST_F(CliRun, AnyNumberOfThreadsWritesTheSameFile) {
  // Low thresholds make for products to compare; the check on "Pn: 0" below makes sure that there
  // are some.
  const std::vector<std::string> loose = {"--up-threshold", "0.7", "--down-threshold", "0.7",
                                          "--pa-threshold", "0.5"};
  std::vector<std::string> args = lambdaRun(loose);
  args.insert(args.end(), {"--threads", "1"});
  const Outcome first = cli(args);
  ASSERT_EQ(first.status, 0) << first.err;
  const std::string one = slurp(out);
  // A file without products would be the same for any number of threads and prove nothing. The
  // "\r" ends the number, so only a count of zero matches.
  ASSERT_EQ(one.find("Pn: 0\r"), std::string::npos) << "the run should find products";
  for (const char* n : {"2", "7"}) {
    args = lambdaRun(loose);
    args.insert(args.end(), {"--threads", n});
    // Without this, a run that wrote nothing would be compared with the file of the run before it
    // and pass.
    std::filesystem::remove(out);
    const Outcome r = cli(args);
    ASSERT_EQ(r.status, 0) << n << " threads: " << r.err;
    EXPECT_TRUE(slurp(out) == one) << n << " threads";
  }
  ASSERT_EQ(cli(lambdaRun(loose)).status, 0);  // the default: one per processor
  EXPECT_TRUE(slurp(out) == one);
}

TEST_F(CliRun, LeadingNumberIsTaken) {
  // "0.5x" reads as 0.5, "250 bases" as 250.
  const Outcome a = cli(lambdaRun({"--pa-threshold", "0.5x", "--min-product", "250 bases"}));
  ASSERT_EQ(a.status, 0) << a.err;
  const std::string file = slurp(out);
  // The file shows the PA threshold as Iave with eight decimals, and the minimum as a whole
  // number.
  EXPECT_NE(file.find("Iave=0.50000000\r\n"), std::string::npos);
  EXPECT_NE(file.find("Min Product:\t250\r\n"), std::string::npos);
}

// A value of which characters were left unread keeps the dialog's reading,
// with a warning that names the option and what was ignored.
TEST_F(CliRun, UnreadCharactersOfAValueAreWarnedAbout) {
  // 501 characters, of which the first 399 are read. The rest, from character 400 on, is 501 - 399
  // = 102 characters: 101 zeros and the final 1. The value is thus 0, where the whole text would
  // give 1. The warning quotes only the first 40 characters of a long text and adds its length.
  const std::string zeros = std::string(500, '0') + "1";
  struct Case {
    // An option and its value, in this order: the trace below takes the value from args[1]. As a C
    // hexadecimal number "0x1p-1" would be 0.5, but the expected reading stops at the "x" and
    // gives 0. Blanks around a number are not warned about, and control characters are shown as
    // escapes such as \t and \x1b.
    std::vector<std::string> args;
    const char* inFile;   // the value as the result file shows it
    std::string warning;  // empty: none
  } cases[] = {
      {{"--up-threshold", "0x1p-1"},
       "Iup=0.00000000\r\n",
       "tavo-cli: warning: --up-threshold \"0x1p-1\" is read as 0; ignored from character 2 on: "
       "\"x1p-1\"\n"},
      {{"--up-threshold", zeros},
       "Iup=0.00000000\r\n",
       "tavo-cli: warning: --up-threshold \"" + std::string(40, '0') +
           "...\" (501 characters) is read as 0; ignored from character 400 on: \"" +
           std::string(40, '0') + "...\" (102 characters)\n"},
      {{"--pa-threshold", "0.5x"}, "Iave=0.50000000\r\n",
       "tavo-cli: warning: --pa-threshold \"0.5x\" is read as 0.5; ignored from character 4 on: "
       "\"x\"\n"},
      {{"--min-product", "250 bases\t\x1b[31m"}, "Min Product:\t250\r\n",
       "tavo-cli: warning: --min-product \"250 bases\\t\\x1b[31m\" is read as 250; ignored from "
       "character 4 on: \" bases\\t\\x1b[31m\"\n"},
      {{"--pa-threshold", "  0.25 \t"}, "Iave=0.25000000\r\n", ""},
      {{"--max-product", "3000"}, "Max Product:\t3000\r\n", ""},
  };
  for (const Case& c : cases) {
    // Cut to 20 characters because one of the values is 501 long.
    SCOPED_TRACE(c.args[1].substr(0, 20));
    const Outcome r = cli(lambdaRun(c.args));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(slurp(out).find(c.inFile), std::string::npos);
    // An empty warning needs its own branch: rfind("", 0) returns 0 for any text, so the check
    // below would pass even if a warning had been written.
    if (c.warning.empty()) {
      EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
    } else {
      // rfind with position 0 matches only at the start, so the warning must be the first thing on
      // standard error.
      EXPECT_EQ(r.err.rfind(c.warning, 0), 0u) << r.err;
    }
  }
}

TEST_F(CliRun, FileFailuresNameTheFile) {
  const std::string missing = (dir / "missing.fa").string();
  const std::string noFolder = (dir / "nowhere" / "r.txt").string();
  // Stands for an earlier result. The first case names it as output and fails on its second
  // template, after which the old content must still be there.
  spit(dir / "keep.txt", "keep");
  struct Case {
    std::vector<std::string> args;
    std::string named;
    std::string keep;
  } cases[] = {
      {{"run", "--primer1", p1, "--primer2", p2, "--template", lambda, "--template", missing,
        "--output", (dir / "keep.txt").string()},
       missing, "keep"},
      {{"run", "--primer1", p1, "--primer2", p2, "--template", lambda, "--output", noFolder},
       noFolder, ""},
  };
  for (const Case& c : cases) {
    const Outcome r = cli(c.args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
  }
  EXPECT_EQ(slurp(dir / "keep.txt"), "keep");
  // The missing folder is not made for the result's sake either.
  EXPECT_FALSE(std::filesystem::exists(noFolder));
}

// An output that cannot be written is named with its real cause before a
// template is read, and a result file name ending in "/" is a folder, not a
// missing name.
TEST_F(CliRun, OutputProblemsAreNamedBeforeTheTemplatesAreRead) {
  // Of the two names that end in "/", only "sub" exists, and each gets its own message. The third
  // name is one byte over the 255 that the test expects the scratch folder's file system to allow.
  std::filesystem::create_directory(dir / "sub");
  struct Case {
    std::string output;
    std::string message;
  } cases[] = {
      {(dir / "sub").string() + "/", "\": it is a folder."},
      {(dir / "none").string() + "/", "\": the name ends in \"/\": it names a folder, not a file."},
      {(dir / std::string(256, 'x')).string(),
       "\": the file name is 256 bytes long, its folder allows 255 (File name too long)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output.substr(c.output.size() - 10));
    std::vector<std::string> args = lambdaRun();
    // lambdaRun() without extra arguments ends with the value of --output, so only the output
    // changes.
    args.back() = c.output;
    const Outcome r = cli(args);
    EXPECT_EQ(r.status, 1) << r.err;
    // The message of each case begins with the quote that closes the file name.
    EXPECT_NE(r.err.find("tavo-cli: Cannot write result file \"" + c.output + c.message),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("Browse"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Initializing data"), std::string::npos) << "no template was read";
  }
}

TEST_F(CliRun, AtMostOneHundredTemplates) {
  spit(dir / "t.fa", "ACGT");
  std::vector<std::string> args = {"run", "--primer1", "ACGT", "--primer2", "ACGT", "--output", out};
  for (int i = 0; i < 100; ++i) {
    args.push_back("--template");
    args.push_back((dir / "t.fa").string());
  }
  Outcome r = cli(args);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(slurp(out).find("Template Number: 100\r\n"), std::string::npos);
  // Clears the result of the accepted run, so that the last check can tell that the refused one,
  // with one template more, wrote nothing.
  std::filesystem::remove(out);
  args.push_back("--template");
  args.push_back((dir / "t.fa").string());
  r = cli(args);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("at most 100 templates"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(out));
}

TEST_F(CliRun, HelpAndVersion) {
  // The first element spells out its type because the loop cannot deduce one from nested braces
  // alone. Help that was asked for goes to standard output with status 0; a call without
  // arguments, below, is an error with the usage text on standard error.
  for (const std::vector<std::string>& a : {std::vector<std::string>{"--help"}, {"-h"}, {"run", "--help"}}) {
    const Outcome r = cli(a);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("tavo-cli run --primer1 SEQ"), std::string::npos);
    EXPECT_EQ(r.err, "");
  }
  const Outcome v = cli({"--version"});
  EXPECT_EQ(v.status, 0);
  // Only the start is compared, so a new version number does not break the test.
  EXPECT_EQ(v.out.rfind("tavo-cli ", 0), 0u) << v.out;
  const Outcome none = cli({});
  EXPECT_EQ(none.status, 2);
  EXPECT_NE(none.err.find("Usage"), std::string::npos);
}

}  // namespace
