// checkNoClash: an output that is an input or another output is found by
// what the names lead to, not by how they are written.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "output/output_clash.h"
#include "tests/support/test_files.h"

namespace {

namespace fs = std::filesystem;
using testfiles::spit;

class OutputClash : public testfiles::ScratchDir {
 protected:
  void SetUp() override {
    ScratchDir::SetUp();
    spit(dir / "l.fa", ">l\nACGT\n");
    spit(dir / "other.fa", ">o\nACGT\n");
    fs::create_hard_link(dir / "l.fa", dir / "hard.fa");
    fs::create_symlink("l.fa", dir / "soft.fa");
    fs::create_symlink("sub/new.txt", dir / "dangling");
    fs::create_directories(dir / "sub");
  }
  std::string p(const std::string& name) const { return (dir / name).string(); }
};

TEST_F(OutputClash, NamesThatLeadToOneFileClash) {
  const struct {
    std::vector<RunFile> inputs, outputs;
    std::string names;  // both files in the message, "" when none clash
  } cases[] = {
      {{{"the template", p("l.fa")}}, {{"result file", p("l.fa")}}, "l.fa"},
      {{{"the template", p("l.fa")}}, {{"TSV file", p("hard.fa")}}, "hard.fa"},
      {{{"the template", p("soft.fa")}}, {{"BED file", p("hard.fa")}}, "soft.fa"},
      {{{"the panel", p("l.fa")}}, {{"TSV file", p("sub/../l.fa")}}, "sub/../l.fa"},
      {{}, {{"TSV file", p("x.tsv")}, {"BED file", p("sub/../x.tsv")}}, "x.tsv"},
      {{}, {{"TSV file", p("sub/new.txt")}, {"BED file", p("dangling")}}, "dangling"},
      {{}, {{"result file", p("od/a.txt")}, {"TSV file", p("./od/a.txt")}}, "od/a.txt"},
      {{{"the template", p("l.fa")}}, {{"TSV file", p("other.fa")}, {"BED file", p("x")}}, ""},
      {{{"the template", "-"}}, {{"result file", "-"}}, ""},  // both /dev/null here
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.outputs.front().path);
    std::string error;
    const bool ok = checkNoClash(c.inputs, c.outputs, error);
    if (c.names.empty()) {
      EXPECT_TRUE(ok) << error;
      continue;
    }
    EXPECT_FALSE(ok);
    EXPECT_NE(error.find(c.names), std::string::npos) << error;
    const std::string other = c.inputs.empty() ? c.outputs.front().path : c.inputs.front().path;
    EXPECT_NE(error.find("\"" + other + "\""), std::string::npos) << error;
  }
}

// Standard input and output count by the file they are: a file read on
// standard input is an input; a pipe that is both is not a file.
TEST_F(OutputClash, StandardStreamsCountWhenTheyAreFiles) {
  const int savedIn = ::dup(0), savedOut = ::dup(1);
  const int in = ::open(p("l.fa").c_str(), O_RDONLY);
  ::dup2(in, 0);
  std::string error;
  const std::vector<RunFile> stdinTemplate = {{"the template", "-"}};
  const std::vector<RunFile> onTemplate = {{"result file", p("hard.fa")}};
  const bool fileClashes = checkNoClash(stdinTemplate, onTemplate, error);
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ::dup2(ends[0], 0);
  ::dup2(ends[1], 1);
  std::string pipeError;
  const std::vector<RunFile> stdoutResult = {{"result file", "-"}};
  const bool pipeClashes = checkNoClash(stdinTemplate, stdoutResult, pipeError);
  ::dup2(savedIn, 0);
  ::dup2(savedOut, 1);
  for (int fd : {in, ends[0], ends[1], savedIn, savedOut}) ::close(fd);
  EXPECT_FALSE(fileClashes);
  EXPECT_NE(error.find("standard input (the template)"), std::string::npos) << error;
  EXPECT_TRUE(pipeClashes) << pipeError;
}

// Two outputs into one pipe would be mixed in it: standard output and a
// name of it clash when it is a pipe; a device takes any number of them.
TEST_F(OutputClash, TwoOutputsIntoOnePipeClash) {
  const int savedOut = ::dup(1);
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ::dup2(ends[1], 1);
  const struct {
    std::vector<RunFile> outputs;
    bool clash;
  } cases[] = {
      {{{"TSV file", "-"}, {"the run log", "/dev/stdout"}}, true},
      {{{"TSV file", "/dev/fd/1"}, {"BED file", "/dev/stdout"}}, true},
      {{{"TSV file", "-"}, {"the run log", "/dev/stderr"}}, false},
      {{{"TSV file", "/dev/null"}, {"BED file", "/dev/null"}}, false},
  };
  std::vector<std::pair<bool, std::string>> got;
  for (const auto& c : cases) {
    std::string error;
    got.emplace_back(checkNoClash({}, c.outputs, error), error);
  }
  ::dup2(savedOut, 1);
  for (int fd : {ends[0], ends[1], savedOut}) ::close(fd);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].outputs.back().path);
    EXPECT_EQ(!got[i].first, cases[i].clash) << got[i].second;
    if (cases[i].clash)
      EXPECT_NE(got[i].second.find("\"" + cases[i].outputs.back().path + "\""), std::string::npos)
          << got[i].second;
  }
}

}  // namespace
