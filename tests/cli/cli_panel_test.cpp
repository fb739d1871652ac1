// tavo-cli run with a primer panel, per-pair result files and the product
// tables: what is refused before the run, and what a run writes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/run/test_files.h"

namespace {

namespace fs = std::filesystem;
using testfiles::slurp;
using testfiles::spit;

struct Outcome {
  int status = -1;
  std::string out, err;
};

class CliPanel : public testfiles::ScratchDir {
 protected:
  void SetUp() override {
    ScratchDir::SetUp();
    const std::string primers = slurp(std::string(TAVO_TEST_DATA_DIR) + "/lambda-primers.txt");
    const std::size_t nl = primers.find('\n');
    p1 = primers.substr(0, nl);
    p2 = primers.substr(nl + 1, primers.find('\n', nl + 1) - nl - 1);
    lambda = std::string(TAVO_TEST_DATA_DIR) + "/lambda.fa";
  }

  // Runs tavo-cli with the arguments (no shell) in the scratch folder;
  // standard input from the given file (or empty).
  Outcome cli(const std::vector<std::string>& args, const std::string& input = "/dev/null") {
    const std::string o = (dir / "stdout").string(), e = (dir / "stderr").string();
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (::chdir(dir.c_str()) != 0) ::_exit(126);
      const int in = ::open(input.c_str(), O_RDONLY);
      const int fo = ::open(o.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int fe = ::open(e.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(in, 0);
      ::dup2(fo, 1);
      ::dup2(fe, 2);
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(TAVO_CLI));
      std::vector<std::string> copy = args;
      for (std::string& a : copy) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(TAVO_CLI, argv.data());
      ::_exit(127);
    }
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    Outcome r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = slurp(o);
    r.err = slurp(e);
    return r;
  }

  // The files the scratch folder holds besides the captured streams.
  std::vector<std::string> written() const {
    std::vector<std::string> names;
    for (const std::string& n : listing())
      if (n != "stdout" && n != "stderr" && n != "panel.txt" && n != "missing-dir-parent")
        names.push_back(n);
    return names;
  }

  std::string p1, p2, lambda;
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
  auto with = [](std::vector<std::string> a, std::vector<std::string> more) {
    a.insert(a.end(), more.begin(), more.end());
    return a;
  };
  struct Case {
    std::vector<std::string> args;
    std::string err;  // the whole of standard error
  };
  const Case cases[] = {
      {with(panel, {"--output", "r.txt", "--output-dir", "out"}),
       "tavo-cli: --output is not used with --primers: each pair's result file goes to "
       "--output-dir DIR, as DIR/NAME.txt.\n"},
      {with(panel, {"--primer1", p1, "--tsv", "t.tsv"}),
       "tavo-cli: --primers takes the place of --primer1 and --primer2; give one or the other.\n"},
      {with(panel, {"--name", "x", "--tsv", "t.tsv"}),
       "tavo-cli: --name names the pair of --primer1 and --primer2; a panel names its pairs.\n"},
      {panel,
       "tavo-cli: --primers needs an output: --output-dir DIR, --tsv FILE, --bed FILE or --fasta "
       "FILE.\n"},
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
      {single, "tavo-cli: Please press \"Browse\" to select a file to save result data.\n"},
      {{"run", "--primers", "panel.txt", "--tsv", "t.tsv"},
       "tavo-cli: Please press \"Add Template\" to add template sequence file.\n"},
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
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(written(), std::vector<std::string>{});
  }
}

TEST_F(CliPanel, BadPanelLinesAreRefusedWithTheirNumberAndMessage) {
  const std::string missing = (dir / "no-such-template.fa").string();
  const std::string good = "# pairs\nlam\t" + p1 + "\t" + p2 + "\n";
  const std::string fields =
      ": a pair is \"name primer1 primer2\", optionally followed by \"min max\" (product size "
      "bounds).";
  struct Case {
    std::string panel;
    std::string message;  // after "panel \"panel.txt\", "
  };
  const Case cases[] = {
      {good + "b ACGTZ ACGT\n",
       "line 3: Primer1 sequence contain unrecognized character, please check it."},
      {good + "b ACGT AC.GT\n",
       "line 3: Primer2 sequence contain unrecognized character, please check it."},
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
    const Outcome r = cli({"run", "--primers", "panel.txt", "--template", missing, "--output-dir",
                           "out", "--tsv", "t.tsv"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "tavo-cli: panel \"panel.txt\", " + c.message + "\n");
    EXPECT_EQ(written(), std::vector<std::string>{});
    // The same panel from standard input.
    const Outcome piped = cli({"run", "--primers", "-", "--template", missing, "--tsv", "t.tsv"},
                              (dir / "panel.txt").string());
    EXPECT_EQ(piped.status, 2);
    EXPECT_EQ(piped.err, "tavo-cli: panel \"-\", " + c.message + "\n");
  }
}

}  // namespace
