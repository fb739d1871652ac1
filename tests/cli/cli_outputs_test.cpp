// What tavo-cli refuses around its outputs: no output may be an input or
// another output (refused before anything is read), and a panel with an
// endless line ends with a message.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/cli/cli_runner.h"
#include "tests/support/test_files.h"

namespace {

namespace fs = std::filesystem;
using clitest::Outcome;
using testfiles::slurp;
using testfiles::spit;

class CliOutputs : public clitest::CliFixture {
 protected:
  void SetUp() override {
    CliFixture::SetUp();
    fs::copy_file(lambda, dir / "l.fa");
    fs::create_hard_link(dir / "l.fa", dir / "hard.fa");
    fs::create_symlink("l.fa", dir / "soft.fa");
    spit(dir / "p.txt", "lam\t" + p1 + "\t" + p2 + "\n");
    spit(dir / "lam.txt", "lam\t" + p1 + "\t" + p2 + "\n");
    spit(dir / "list.txt", "l.fa\n");
    fs::create_directories(dir / "od");
    fs::copy_file(lambda, dir / "od" / "lam.txt");
    spit(dir / "t.png", "pair\ttemplate\n");
  }
  // Every file of the scratch folder and its bytes, the captured streams
  // left out.
  std::map<std::string, std::string> files() const {
    std::map<std::string, std::string> all;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      const std::string name = fs::relative(e.path(), dir).string();
      if (name == "stdout" || name == "stderr") continue;
      // The size and a hash: enough to see a change, short in a message.
      const std::string bytes = e.is_regular_file() ? slurp(e.path()) : "<folder>";
      all[name] = std::to_string(bytes.size()) + ":" +
                  std::to_string(std::hash<std::string>{}(bytes));
    }
    return all;
  }
};

// Each reproduction exits 2 naming both files, and every file stays as it
// was (the template, the panel, the folder's template); nothing is made.
TEST_F(CliOutputs, AnOutputThatIsAnInputOrAnotherOutputIsRefused) {
  const std::vector<std::string> pair = {"--primer1", p1, "--primer2", p2};
  auto run = [&](std::vector<std::string> more, bool withPair = true) {
    std::vector<std::string> a = {"run"};
    if (withPair) a.insert(a.end(), pair.begin(), pair.end());
    a.insert(a.end(), more.begin(), more.end());
    return a;
  };
  const struct {
    std::vector<std::string> args;
    std::string input;                 // standard input
    std::vector<std::string> named;    // both files, as the message names them
  } cases[] = {
      {run({"--template", "l.fa", "--output", "l.fa"}), "/dev/null", {"\"l.fa\"", "template"}},
      {run({"--template", "l.fa", "--tsv", "l.fa"}), "/dev/null", {"TSV file \"l.fa\"", "template"}},
      {run({"--template", "l.fa", "--bed", "l.fa"}), "/dev/null", {"BED file \"l.fa\""}},
      {run({"--template", "l.fa", "--fasta", "l.fa"}), "/dev/null", {"FASTA file \"l.fa\""}},
      {run({"--template", "soft.fa", "--output", "l.fa"}), "/dev/null", {"\"l.fa\"", "\"soft.fa\""}},
      {run({"--template", "l.fa", "--output", "hard.fa"}), "/dev/null", {"\"hard.fa\"", "\"l.fa\""}},
      {run({"--template", "-", "--output", "l.fa"}), "l.fa", {"\"l.fa\"", "standard input"}},
      {run({"--primers", "p.txt", "--template", "l.fa", "--tsv", "p.txt"}, false), "/dev/null",
       {"TSV file \"p.txt\"", "the panel \"p.txt\""}},
      {run({"--primers", "lam.txt", "--template", "l.fa", "--output-dir", "."}, false), "/dev/null",
       {"lam.txt\"", "the panel \"lam.txt\""}},
      {run({"--primers", "p.txt", "--template", "od/lam.txt", "--output-dir", "od"}, false),
       "/dev/null", {"od/lam.txt\"", "the template \"od/lam.txt\""}},
      {run({"--template", "l.fa", "--tsv", "x", "--bed", "x"}), "/dev/null",
       {"BED file \"x\"", "TSV file \"x\""}},
      {run({"--template", "l.fa", "--output", "x", "--fasta", "x"}), "/dev/null",
       {"FASTA file \"x\"", "result file \"x\""}},
      {run({"--primers", "p.txt", "--template", "l.fa", "--output-dir", "new", "--tsv",
            "new/lam.txt"}, false),
       "/dev/null", {"TSV file \"new/lam.txt\"", "new/lam.txt\""}},
      {run({"--template-list", "list.txt", "--each-record", "--tsv", "list.txt"}), "/dev/null",
       {"TSV file \"list.txt\"", "the template list \"list.txt\""}},
      {run({"--template", "l.fa", "--output", "x", "--tsv", "-"}), "x", {}},  // control: no clash
  };
  const std::map<std::string, std::string> before = files();
  for (const auto& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown + "< " + c.input);
    const Outcome o = cli(c.args, c.input == "/dev/null" ? c.input : (dir / c.input).string());
    if (c.named.empty()) {
      EXPECT_EQ(o.status, 0) << o.err;
      fs::remove(dir / "x");
      continue;
    }
    EXPECT_EQ(o.status, 2) << o.err;
    for (const std::string& name : c.named) EXPECT_NE(o.err.find(name), std::string::npos) << o.err;
    EXPECT_EQ(files(), before);
  }
}

// The picture of tavo-cli gel may not be the table or the result file it
// is drawn from.
TEST_F(CliOutputs, AGelPictureThatIsItsInputIsRefused) {
  const std::map<std::string, std::string> before = files();
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"gel", "--lanes", "pair", "t.png", "--output", "t.png"},
        std::vector<std::string>{"gel", "--lanes", "pair", "-", "--output", "t.png"},
        std::vector<std::string>{"gel", "t.png", "--output", "./t.png"}}) {
    const Outcome o = cli(args, (dir / "t.png").string());
    if (o.err.find("need tavo-cli-gel") != std::string::npos ||
        o.err.find("has no gel pictures") != std::string::npos)
      GTEST_SKIP() << o.err;
    EXPECT_EQ(o.status, 2) << o.err;
    EXPECT_NE(o.err.find("t.png\": it is "), std::string::npos) << o.err;
    EXPECT_EQ(files(), before);
  }
}

// An endless line as the panel ends the run with its line named, before a
// template is read (not with the memory exhausted).
TEST_F(CliOutputs, AnEndlessPanelLineEndsWithAMessage) {
  for (const std::string& panel : {std::string("/dev/zero"), std::string("-")}) {
    const Outcome o = cli({"run", "--primers", panel, "--template", "l.fa", "--tsv", "z.tsv"},
                          "/dev/zero");
    EXPECT_EQ(o.status, 2) << o.err;
    EXPECT_NE(o.err.find("panel \"" + panel + "\", line 1: longer than 1048576 bytes"),
              std::string::npos)
        << o.err;
    EXPECT_FALSE(fs::exists(dir / "z.tsv"));
  }
}

}  // namespace
