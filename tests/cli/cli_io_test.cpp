// tavo-cli with compressed templates: the same result file, or a clear refusal.
#include <gtest/gtest.h>

#include "tests/run/test_files.h"
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

namespace {

using testfiles::slurp;

std::string shq(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

struct Outcome {
  int status = -1;
  std::string out, err;
};

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tavo-cli-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    const std::string primers = slurp(fs::path(TAVO_TEST_DATA_DIR) / "lambda-primers.txt");
    const std::size_t nl = primers.find('\n');
    primer1_ = primers.substr(0, nl);
    primer2_ = primers.substr(nl + 1, primers.find('\n', nl + 1) - nl - 1);
    lambda_ = (fs::path(TAVO_TEST_DATA_DIR) / "lambda.fa").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path path(const std::string& name) const { return dir_ / name; }

  // Runs a shell command line; the program is $CLI, the primers $P1 and $P2.
  Outcome sh(const std::string& command) {
    const std::string out = path("stdout").string(), err = path("stderr").string();
    const std::string line = "CLI=" + shq(TAVO_CLI) + " P1=" + shq(primer1_) +
                             " P2=" + shq(primer2_) + "; cd " + shq(dir_.string()) +
                             " && { " + command + " ; } >" + shq(out) + " 2>" + shq(err) +
                             " </dev/null";
    const int raw = std::system(line.c_str());
    Outcome o;
    o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    o.out = slurp(out);
    o.err = slurp(err);
    return o;
  }

  std::string run(const std::string& templateArgs, const std::string& output) {
    return "\"$CLI\" run --primer1 \"$P1\" --primer2 \"$P2\" " + templateArgs + " --output " +
           output;
  }

  fs::path dir_;
  std::string primer1_, primer2_, lambda_;
};

TEST_F(CliTest, GzipTemplateGivesTheSameResultFile) {
  // The plain file, one gzip member, and two members as "gzip -c a b > c"
  // makes; named .gz or not.
  const std::string setup = "cp " + shq(lambda_) + " lambda.fa && gzip -9 -c lambda.fa > lambda.fa.gz"
                            " && cp lambda.fa.gz packed && head -c 30000 lambda.fa > a"
                            " && tail -c +30001 lambda.fa > b && gzip -c a b > two.gz";
  ASSERT_EQ(sh(setup).status, 0);
  const Outcome plain = sh(run("--template lambda.fa", "plain.txt"));
  ASSERT_EQ(plain.status, 0) << plain.err;
  const std::string expected = slurp(path("plain.txt"));
  ASSERT_NE(expected.find("\t500\t1\t"), std::string::npos) << "the example's 500 bp product";
  for (const char* gz : {"lambda.fa.gz", "packed", "two.gz"}) {
    SCOPED_TRACE(gz);
    const Outcome o = sh(run(std::string("--template ") + gz, "gz.txt"));
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(slurp(path("gz.txt")), expected);
  }
}

TEST_F(CliTest, DamagedGzipTemplateEndsTheRunAndWritesNothing) {
  ASSERT_EQ(sh("gzip -c " + shq(lambda_) + " > good.gz"
               " && head -c 5000 good.gz > truncated.gz"
               " && { head -c 100 good.gz; printf 'XXXXXXXXXX'; tail -c +111 good.gz; } > corrupt.gz"
               " && printf 'an earlier result' > kept.txt")
                .status,
            0);
  for (const char* bad : {"truncated.gz", "corrupt.gz"}) {
    SCOPED_TRACE(bad);
    const Outcome o = sh(run(std::string("--template ") + shq(lambda_) + " --template " + bad,
                             "new.txt"));
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find(std::string("\"") + bad + "\""), std::string::npos) << o.err;
    EXPECT_NE(o.err.find(std::string(bad) == "truncated.gz" ? "truncated" : "corrupt"),
              std::string::npos)
        << o.err;
    EXPECT_FALSE(fs::exists(path("new.txt")));
    const Outcome again = sh(run(std::string("--template ") + bad, "kept.txt"));
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(slurp(path("kept.txt")), "an earlier result");
  }
}

TEST_F(CliTest, StandardInputAndOutputCarryTheSameBytesAsFiles) {
  ASSERT_EQ(sh("cp " + shq(lambda_) + " lambda.fa && gzip -c lambda.fa > lambda.fa.gz").status, 0);
  const Outcome plain = sh(run("--template lambda.fa", "plain.txt"));
  ASSERT_EQ(plain.status, 0) << plain.err;
  const std::string expected = slurp(path("plain.txt"));
  ASSERT_NE(expected.find("\t500\t1\t"), std::string::npos);

  struct Case {
    const char* what;
    std::string command;
    const char* resultFile;  // where the result lands ("stdout": the captured output)
  };
  const Case cases[] = {
      {"template from a pipe", "cat lambda.fa | " + run("--template -", "r.txt"), "r.txt"},
      {"template redirected", run("--template - <lambda.fa", "r.txt"), "r.txt"},
      {"gzip through a pipe", "cat lambda.fa.gz | " + run("--template -", "r.txt"), "r.txt"},
      {"result redirected, log on stderr", run("--template lambda.fa --verbose", "-"), "stdout"},
      {"result into a pipe", run("--template lambda.fa", "-") + " | cat > r.txt", "r.txt"},
      {"result appended after other text", "printf 'x' > r.txt && " +
                                               run("--template lambda.fa", "- >> r.txt"),
       "r.txt"},
      {"both ends standard", "gzip -dc lambda.fa.gz | " + run("--template -", "-"), "stdout"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(path("r.txt"));
    const Outcome o = sh(c.command);
    ASSERT_EQ(o.status, 0) << o.err;
    const std::string got = std::string(c.resultFile) == "stdout" ? o.out : slurp(path("r.txt"));
    if (std::string(c.what).find("appended") != std::string::npos)
      EXPECT_EQ(got, "x" + expected);
    else
      EXPECT_EQ(got, expected);
  }
  // The template list in the result file shows the template's own header.
  EXPECT_NE(expected.find("Template 1:  gi|"), std::string::npos);
}

TEST_F(CliTest, StandardStreamFailuresAreReported) {
  struct Case {
    const char* what;
    std::string command;
    int status;
    const char* message;
  };
  const Case cases[] = {
      {"stdin twice", run("--template - --template -", "-") + " <" + shq(lambda_), 2,
       "only once"},
      {"corrupt gzip on stdin", "printf '\\037\\213\\010\\000junk' | " + run("--template -", "-"), 1,
       "Cannot read the template from standard input: the compressed data"},
      {"stdout closed", run("--template " + shq(lambda_), "-") + " >&-", 1,
       "Cannot write the result to standard output"},
      {"bad primer", "\"$CLI\" run --primer1 ACGTX --primer2 \"$P2\" --template " + shq(lambda_) +
                         " --output -",
       1, "Primer1 sequence contain unrecognized character"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome o = sh(c.command);
    EXPECT_EQ(o.status, c.status);
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    EXPECT_EQ(o.out, "") << "no partial result on standard output";
  }
}

}  // namespace
