// What tavo-cli refuses around its outputs: no output may be an input or
// another output (refused before anything is read), and a panel with an
// endless line ends with a message; the run log.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <algorithm>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "cli/run_log.h"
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
      {run({"--template", "l.fa", "--tsv", "t.tsv", "--log", "l.fa"}), "/dev/null",
       {"the run log \"l.fa\"", "the template \"l.fa\""}},
      {run({"--template", "l.fa", "--tsv", "x", "--log", "x"}), "/dev/null",
       {"the run log \"x\"", "TSV file \"x\""}},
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

// The lines of a run log, by key; a key of several lines (input, output,
// products) gives them in order.
std::multimap<std::string, std::string> logLines(const std::string& text) {
  std::multimap<std::string, std::string> lines;
  for (std::size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) {
    const std::string line = text.substr(at, nl - at);
    const std::size_t tab = line.find('\t');
    lines.emplace(line.substr(0, tab), tab == std::string::npos ? "" : line.substr(tab + 1));
  }
  return lines;
}

std::vector<std::string> valuesOf(const std::multimap<std::string, std::string>& lines,
                                  const std::string& key) {
  std::vector<std::string> values;
  for (auto [it, end] = lines.equal_range(key); it != end; ++it) values.push_back(it->second);
  return values;
}

// The run log names the version, the command (which runs again when pasted
// into a shell), the folder, the times, the files with their sizes and the
// counts.
TEST_F(CliOutputs, TheRunLogSaysWhatTheRunWasAndDid) {
  fs::copy_file(lambda, dir / "it's here.fa");
  const Outcome r = cli({"run", "--primer1", p1, "--primer2", p2, "--tsv", "t.tsv", "--log",
                         "run.log", "it's here.fa"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string first = slurp(dir / "run.log");
  const auto log = logLines(first);
  const Outcome version = cli({"--version"});
  EXPECT_EQ(valuesOf(log, "program"),
            std::vector<std::string>{version.out.substr(0, version.out.find('\n'))});
  EXPECT_EQ(valuesOf(log, "folder"), std::vector<std::string>{fs::canonical(dir).string()});
  const std::regex iso(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)");
  for (const char* key : {"started", "ended"}) {
    ASSERT_EQ(valuesOf(log, key).size(), 1u) << key;
    EXPECT_TRUE(std::regex_match(valuesOf(log, key)[0], iso)) << valuesOf(log, key)[0];
  }
  const std::string tsv = slurp(dir / "t.tsv");
  EXPECT_EQ(valuesOf(log, "input"),
            std::vector<std::string>{"template\tit's here.fa\t" +
                                     std::to_string(fs::file_size(dir / "it's here.fa"))});
  EXPECT_EQ(valuesOf(log, "output"),
            std::vector<std::string>{"TSV file\tt.tsv\t" + std::to_string(tsv.size())});
  const auto rows = std::count(tsv.begin(), tsv.end(), '\n') - 1;
  ASSERT_GT(rows, 0);
  EXPECT_EQ(valuesOf(log, "templates"), std::vector<std::string>{"1\t1"});
  EXPECT_EQ(valuesOf(log, "products"), std::vector<std::string>{"pair\t" + std::to_string(rows)});
  EXPECT_EQ(valuesOf(log, "status"), std::vector<std::string>{"0"});
  EXPECT_TRUE(valuesOf(log, "error").empty());

  // The command pasted back runs the same run.
  ASSERT_EQ(valuesOf(log, "command").size(), 1u);
  const std::string command = valuesOf(log, "command")[0];
  ASSERT_EQ(command.rfind("tavo-cli run ", 0), 0u) << command;
  fs::remove(dir / "t.tsv");
  EXPECT_EQ(sh("\"$CLI\" " + command.substr(std::string("tavo-cli ").size()) + " 2>/dev/null"), 0);
  EXPECT_EQ(slurp(dir / "t.tsv"), tsv);
  EXPECT_EQ(valuesOf(logLines(slurp(dir / "run.log")), "command"),
            std::vector<std::string>{command});
}

// The log's command words, read back by a shell, are the words given, and
// each stays on one line.
TEST_F(CliOutputs, TheLogsCommandWordsReadBackAsGiven) {
  const std::string words[] = {"--tsv", "a b.tsv", "it's", "back\\slash", "tab\there",
                               "line\nend", "", "\xc3\xa4\x01'\\", "$HOME", "*.fa"};
  std::string line = "printf '%s\\n'";
  std::string expected;
  for (const std::string& w : words) {
    const std::string q = shellQuoted(w);
    EXPECT_EQ(q.find('\n'), std::string::npos) << q;
    line += " " + q;
    expected += w + "\n";
  }
  spit(dir / "words.sh", line + "\n");
  ASSERT_EQ(sh("bash words.sh > words.out"), 0);
  EXPECT_EQ(slurp(dir / "words.out"), expected);
}

// Once the outputs are checked the log is written whatever the outcome; a
// command line refused before that writes nothing.
TEST_F(CliOutputs, TheRunLogOfARunThatDidNotSucceed) {
  const std::vector<std::string> pair = {"run", "--primer1", p1, "--primer2", p2};
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> a = pair;
    a.insert(a.end(), more.begin(), more.end());
    return a;
  };
  spit(dir / "two.fa", ">a\n" + std::string(500, 'A') + "\n>b\n" + std::string(500, 'C') + "\n");
  const struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string error;  // what the log's error line starts with; "" for no log
  } cases[] = {
      {"an unreadable template", with({"--tsv", "t.tsv", "--log", "run.log", "missing.fa"}), 1,
       "Cannot read template file \"missing.fa\""},
      {"a primer letter", {"run", "--primer1", "ACGTZ", "--primer2", p2, "--tsv", "t.tsv", "--log",
                           "run.log", "l.fa"}, 1, "--primer1: \"ACGTZ\" has \"Z\" at position 5"},
      {"records refused beside a result file",
       with({"--output", "r.txt", "--tsv", "t.tsv", "--log", "run.log", "two.fa"}), 2,
       "\"two.fa\" holds 2 records"},
      {"an unknown option", with({"--tsv", "t.tsv", "--log", "run.log", "--bogus", "l.fa"}), 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(dir / "run.log");
    const Outcome o = cli(c.args);
    EXPECT_EQ(o.status, c.status) << o.err;
    EXPECT_FALSE(fs::exists(dir / "t.tsv"));
    if (c.error.empty()) {
      EXPECT_FALSE(fs::exists(dir / "run.log"));
      continue;
    }
    const auto log = logLines(slurp(dir / "run.log"));
    ASSERT_EQ(valuesOf(log, "error").size(), 1u);
    EXPECT_EQ(valuesOf(log, "error")[0].rfind(c.error, 0), 0u) << valuesOf(log, "error")[0];
    EXPECT_EQ(valuesOf(log, "status"), std::vector<std::string>{std::to_string(c.status)});
    for (const std::string& out : valuesOf(log, "output"))
      EXPECT_EQ(out.substr(out.rfind('\t')), "\t-") << "not written: " << out;
  }
  // "-": the log goes to standard error, after the run's own messages.
  const Outcome err = cli(with({"-q", "--tsv", "t.tsv", "--log", "-", "l.fa"}));
  ASSERT_EQ(err.status, 0) << err.err;
  EXPECT_FALSE(fs::exists(dir / "-"));
  EXPECT_EQ(err.err.rfind("program\ttavo-cli ", 0), 0u) << err.err;
  EXPECT_EQ(valuesOf(logLines(err.err), "status"), std::vector<std::string>{"0"});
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
