// tavo-cli with compressed templates: the same result file, or a clear refusal.
#include <gtest/gtest.h>

#include "tests/support/test_files.h"
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

namespace {

using testfiles::slurp;

// Wraps a string in single quotes so that the shell takes it as one word, whatever it holds. A
// single quote can't be escaped inside single quotes, so each one closes the quoting, adds an
// escaped quote and opens it again: it's becomes 'it'\''s'. An empty string still gives one empty
// argument.
std::string shq(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

struct Outcome {
  // Stays -1 unless the shell exited by itself with a status.
  int status = -1;
  std::string out, err;
};

// Gives each test a temporary folder of its own. Commands run inside it, so a bare name in a
// command and path(name) in the test mean the same file.
class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/tavo-cli-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    const std::string primers = slurp(fs::path(TAVO_TEST_DATA_DIR) / "lambda-primers.txt");
    const std::size_t nl = primers.find('\n');
    primer1_ = primers.substr(0, nl);
    // The second line without its newline: for "AC\nGT\n", nl is 2 and the next newline is at 5,
    // so 5 - 2 - 1 = 2 characters are taken. If the file ends without a newline, the count is huge
    // and substr stops at the end of the text.
    primer2_ = primers.substr(nl + 1, primers.find('\n', nl + 1) - nl - 1);
    lambda_ = (fs::path(TAVO_TEST_DATA_DIR) / "lambda.fa").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path path(const std::string& name) const { return dir_ / name; }

  // Runs a shell command line; the program is $CLI, the primers $P1 and $P2.
  Outcome sh(const std::string& command) {
    // Every call overwrites these two files, so a test must not use the names for its own. Outcome
    // holds copies, which outlive the next call.
    const std::string out = path("stdout").string(), err = path("stderr").string();
    // The braces make the redirections cover the whole command list, while one written inside the
    // command still wins for its own program. Standard input is /dev/null, so a run that reads it
    // without being given any meets its end at once instead of waiting. CLI, P1 and P2 are shell
    // variables that are not exported: the command line has to expand them.
    const std::string line = "CLI=" + shq(TAVO_CLI) + " P1=" + shq(primer1_) +
                             " P2=" + shq(primer2_) + "; cd " + shq(dir_.string()) +
                             " && { " + command + " ; } >" + shq(out) + " 2>" + shq(err) +
                             " </dev/null";
    const int raw = std::system(line.c_str());
    Outcome o;
    // system() returns a wait status, not an exit code. For a pipeline the code is that of its
    // last program.
    o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    o.out = slurp(out);
    o.err = slurp(err);
    return o;
  }

  // Only builds the command text; sh() runs it. Neither argument is quoted here, so a caller can
  // pass several options or a redirection such as "- >> r.txt", and has to put shq() around paths
  // itself.
  std::string run(const std::string& templateArgs, const std::string& output) {
    return "\"$CLI\" run --primer1 \"$P1\" --primer2 \"$P2\" " + templateArgs + " --output " +
           output;
  }

  fs::path dir_;
  std::string primer1_, primer2_, lambda_;
};

// The halves for two.gz meet exactly, as tail counts bytes from 1: head ends with byte 30000 and
// tail starts at 30001. A reader that stopped after the first gzip member would see only the first
// half.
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
  // Without this, results that all lacked products could compare equal and pass. The whole files
  // are compared below, so the result may not depend on the template's file name either.
  ASSERT_NE(expected.find("\t500\t1\t"), std::string::npos) << "the example's 500 bp product";
  for (const char* gz : {"lambda.fa.gz", "packed", "two.gz"}) {
    SCOPED_TRACE(gz);
    const Outcome o = sh(run(std::string("--template ") + gz, "gz.txt"));
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(slurp(path("gz.txt")), expected);
  }
}

// The corrupt file keeps its length: bytes 101 to 110 are replaced by ten X's and the rest follows
// from byte 111. The truncated one is simply cut after 5000 bytes.
TEST_F(CliTest, DamagedGzipTemplateEndsTheRunAndWritesNothing) {
  ASSERT_EQ(sh("gzip -c " + shq(lambda_) + " > good.gz"
               " && head -c 5000 good.gz > truncated.gz"
               " && { head -c 100 good.gz; printf 'XXXXXXXXXX'; tail -c +111 good.gz; } > corrupt.gz"
               " && printf 'an earlier result' > kept.txt")
                .status,
            0);
  for (const char* bad : {"truncated.gz", "corrupt.gz"}) {
    SCOPED_TRACE(bad);
    // A readable template comes first, so one bad file among several has to end the whole run.
    const Outcome o = sh(run(std::string("--template ") + shq(lambda_) + " --template " + bad,
                             "new.txt"));
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find(std::string("\"") + bad + "\""), std::string::npos) << o.err;
    EXPECT_NE(o.err.find(std::string(bad) == "truncated.gz" ? "truncated" : "corrupt"),
              std::string::npos)
        << o.err;
    EXPECT_FALSE(fs::exists(path("new.txt")));
    // The same failure with an output that already exists: the earlier result must survive byte
    // for byte.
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
  // A redirection inside the template arguments stands before --output, which the shell allows
  // anywhere in a command. The --verbose case compares standard output with the plain result, so a
  // single log line there would fail it.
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
    // Otherwise a case that wrote nothing could pass on the file left by the one before.
    fs::remove(path("r.txt"));
    const Outcome o = sh(c.command);
    // In the case that pipes the result into cat this is cat's status, so there only the
    // comparison of the bytes shows whether the run worked.
    ASSERT_EQ(o.status, 0) << o.err;
    const std::string got = std::string(c.resultFile) == "stdout" ? o.out : slurp(path("r.txt"));
    // The case is recognised by the word in its label, so changing the label changes what is
    // expected.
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
  // Wrong usage gives status 2, failures of the data or the streams give 1, and so does a bad
  // primer. The printf bytes begin like a gzip header, so the input is taken for compressed data
  // and fails while being unpacked. The position in the primer message counts from 1: the X of
  // ACGTX is at 5.
  const Case cases[] = {
      {"stdin twice", run("--template - --template -", "-") + " <" + shq(lambda_), 2,
       "only once"},
      {"corrupt gzip on stdin", "printf '\\037\\213\\010\\000junk' | " + run("--template -", "-"), 1,
       "Cannot read the template from standard input: the compressed data"},
      {"stdout closed", run("--template " + shq(lambda_), "-") + " >&-", 1,
       "Cannot write the result to standard output"},
      {"bad primer", "\"$CLI\" run --primer1 ACGTX --primer2 \"$P2\" --template " + shq(lambda_) +
                         " --output -",
       1, "--primer1: \"ACGTX\" has \"X\" at position 5; primers use A C G T U"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome o = sh(c.command);
    EXPECT_EQ(o.status, c.status);
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    EXPECT_EQ(o.out, "") << "no partial result on standard output";
  }
}

// An output path that names the stream the program's output is redirected
// to is that stream: what the file held before stays.
TEST_F(CliTest, OutputNamingTheRedirectedStreamKeepsWhatItHeld) {
  const Outcome plain = sh(run("--template " + shq(lambda_), "plain.txt"));
  ASSERT_EQ(plain.status, 0) << plain.err;
  const std::string expected = slurp(path("plain.txt"));
  struct Case {
    const char* command;  // with RUN standing for the run without its --output
    const char* before;
  } cases[] = {
      {"echo keep > log; RUN --output /dev/stdout >> log", "keep\n"},
      {"{ echo header; RUN --output /dev/stdout; } > log", "header\n"},
      {"echo keep > log; RUN --output /dev/fd/4 4>> log", "keep\n"},
      {"echo keep > log; RUN --output /proc/self/fd/3 3>> log", "keep\n"},
      {"{ echo header; RUN --output log; } > log", "header\n"},
  };
  const std::string runArgs =
      "\"$CLI\" run --primer1 \"$P1\" --primer2 \"$P2\" --template " + shq(lambda_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    std::string command = c.command;
    // Every command has to contain RUN, as replace() throws if find() gives npos. Each one adds
    // its own --output, which is why runArgs has none.
    command.replace(command.find("RUN"), 3, runArgs);
    const Outcome o = sh(command);
    ASSERT_EQ(o.status, 0) << o.err;
    // The exact sum shows both that the earlier text stayed and that the result was written once,
    // after it.
    EXPECT_EQ(slurp(path("log")), c.before + expected);
  }
}

// Reverses the string and then swaps each base: AACG becomes GCAA and then CGTT. Only upper-case
// A, C, G and T are handled; any character other than A, C and G turns into A.
std::string reverseComplementOf(const std::string& s) {
  std::string r(s.rbegin(), s.rend());
  for (char& c : r) c = c == 'A' ? 'T' : c == 'C' ? 'G' : c == 'G' ? 'C' : 'A';
  return r;
}

// A signal at any point of a run, from the start to the middle of writing a
// large result, ends the program as the signal does and leaves the earlier
// result and no temporary file.
TEST_F(CliTest, SignalAtAnyPointLeavesNoTemporaryFile) {
  // Many products (some 45 MB of result), so the writing takes a while.
  std::string templ;
  // Each unit holds primer 1, a spacer, the site of primer 2 on the other strand and a second
  // spacer. With --max-product 1000 a primer 1 also pairs with sites in later units: for primers
  // of 20 bases the products are 100, 260, 420 and so on up to 900, six for each start.
  for (int i = 0; i < 12000; ++i)
    templ += primer1_ + std::string(60, 'A') + reverseComplementOf(primer2_) + std::string(60, 'A');
  {
    std::ofstream out(path("many.fa"), std::ios::binary);
    out << ">many\n" << templ << "\n";
  }
  // Absolute paths, because the program is started directly below and not through sh(), which
  // would change to the folder first.
  const std::string result = path("result.txt").string();
  const std::string templatePath = path("many.fa").string();
  enum class When { Early, Reading, Writing };
  struct Case {
    int sig;
    When when;
  } cases[] = {{SIGINT, When::Early},   {SIGTERM, When::Reading}, {SIGHUP, When::Writing},
               {SIGINT, When::Writing}, {SIGTERM, When::Writing}, {SIGPIPE, When::Writing}};
  auto temporaryThere = [&] {
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.path().filename().string().find(".tmp-") != std::string::npos) return true;
    return false;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.sig)) + " at point " + std::to_string(int(c.when)));
    {
      // Written afresh for each case, so the last check can tell an untouched file from one that
      // was replaced or cut short.
      std::ofstream(result, std::ios::binary) << "earlier";
    }
    // Forked here and not run through a shell, so that the signal reaches the program itself and
    // waitpid() reports how it ended. If execl fails, the child leaves with 127 and the
    // WIFSIGNALED check below fails.
    const pid_t pid = ::fork();
    if (pid == 0) {
      std::freopen("/dev/null", "w", stderr);
      ::execl(TAVO_CLI, TAVO_CLI, "run", "--primer1", primer1_.c_str(), "--primer2",
              primer2_.c_str(), "--template", templatePath.c_str(), "--output", result.c_str(),
              "--max-product", "1000", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    bool sawTemporary = false;
    if (c.when == When::Reading) {
      // Nothing checks that reading is really under way after 20 ms; the expectations hold
      // wherever the signal lands.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } else if (c.when == When::Writing) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      // Polls until the temporary file shows, so the signal falls while it exists. The limit of 60
      // seconds makes a run that never writes fail the test instead of hanging it.
      while (!(sawTemporary = temporaryThere()) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ::kill(pid, c.sig);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (c.when == When::Writing) {
      EXPECT_TRUE(sawTemporary) << "the write was never seen";
    }
    // The program has to die of the signal itself; an ordinary exit with a status such as 130
    // would not do.
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), c.sig);
    EXPECT_FALSE(temporaryThere());
    EXPECT_EQ(slurp(result), "earlier");
  }
  // And timeout(1) as a script would use it, at whatever point it lands.
  for (const char* sig : {"INT", "TERM", "HUP"}) {
    SCOPED_TRACE(sig);
    const Outcome o = sh(std::string("timeout -s ") + sig + " 0.4 \"$CLI\" run --primer1 \"$P1\""
                         " --primer2 \"$P2\" --template many.fa --max-product 1000 --output r.txt");
    // The run may end before the 0.4 seconds are over, so its status is only shown and not
    // checked.
    EXPECT_FALSE(temporaryThere()) << o.status;
  }
}

// Messages show control characters of the names they quote escaped, and
// start on a line of their own after a step of the log under way.
TEST_F(CliTest, MessagesAreReadableOnATerminal) {
  // The shell's printf puts a real escape character and a real tab into the file name; the message
  // has to spell them out as \x1b and \t.
  const Outcome missing = sh("\"$CLI\" run --primer1 \"$P1\" --primer2 \"$P2\" --template "
                             "\"$(printf 'gone\\033[2J\\t.fa')\" --output r.txt");
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("Cannot read template file \"gone\\x1b[2J\\t.fa\": the file cannot "
                             "be opened"),
            std::string::npos)
      << missing.err;
  EXPECT_EQ(missing.err.find('\x1b'), std::string::npos);

#if defined(__SANITIZE_ADDRESS__)
  // The skip leaves the test at this point, so the checks above still count in such a build.
  GTEST_SKIP() << "an address-space limit cannot be combined with AddressSanitizer";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "an address-space limit cannot be combined with AddressSanitizer";
#endif
#endif
  // Every window a site and far too many products for 600 MB of address
  // space: the memory message comes during the prediction.
  std::string bases(1500000, 'A');
  for (std::size_t i = 0; i < bases.size(); i += 3) bases[i] = 'T';
  {
    std::ofstream(path("at.fa")) << bases;
  }
  // ulimit -v counts in KiB and binds only the shell of this call and what it starts. One thread
  // keeps the stacks of others out of the limited space.
  const Outcome o = sh("ulimit -v 600000; \"$CLI\" run --primer1 A --primer2 T --template at.fa"
                       " --up-threshold 0 --down-threshold 0 --pa-threshold 0 --threads 1"
                       " --verbose --output r.txt");
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("\ntavo-cli: There is not enough memory"), std::string::npos) << o.err;
  // These two look for the message stuck to the dots and tabs of an unfinished log step, which
  // --verbose makes possible.
  EXPECT_EQ(o.err.find("..\t\ttavo-cli:"), std::string::npos) << o.err;
  EXPECT_EQ(o.err.find("..\ttavo-cli:"), std::string::npos) << o.err;
  EXPECT_FALSE(fs::exists(path("r.txt")));

  // The same through the streamed run of the tables.
  const Outcome tables = sh("ulimit -v 600000; \"$CLI\" run --primer1 A --primer2 T --template "
                            "at.fa --up-threshold 0 --down-threshold 0 --pa-threshold 0 "
                            "--threads 1 --tsv t.tsv");
  EXPECT_EQ(tables.status, 1);
  EXPECT_NE(tables.err.find("tavo-cli: There is not enough memory"), std::string::npos)
      << tables.err;
  EXPECT_FALSE(fs::exists(path("t.tsv")));
}

}  // namespace
