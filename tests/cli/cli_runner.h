// Running tavo-cli from a test: in a scratch folder, without a shell, with
// standard input from a file and both output streams captured.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/test_files.h"

namespace clitest {

struct Outcome {
  int status = -1;
  std::string out, err;
};

inline std::string shellQuoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

class CliFixture : public testfiles::ScratchDir {
 protected:
  void SetUp() override {
    ScratchDir::SetUp();
    const std::string primers =
        testfiles::slurp(std::string(TAVO_TEST_DATA_DIR) + "/lambda-primers.txt");
    const std::size_t nl = primers.find('\n');
    p1 = primers.substr(0, nl);
    p2 = primers.substr(nl + 1, primers.find('\n', nl + 1) - nl - 1);
    lambda = std::string(TAVO_TEST_DATA_DIR) + "/lambda.fa";
  }

  // tavo-cli with the arguments, in the scratch folder; with a file size
  // limit (bytes, 0: none) it stands in for a full disk: writing beyond it
  // fails instead of killing the program.
  Outcome cli(const std::vector<std::string>& args, const std::string& input = "/dev/null",
              rlim_t fileLimitBytes = 0) {
    const std::string o = (dir / "stdout").string(), e = (dir / "stderr").string();
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (::chdir(dir.c_str()) != 0) ::_exit(126);
      if (fileLimitBytes > 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{fileLimitBytes, fileLimitBytes};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
      }
      const int in = ::open(input.c_str(), O_RDONLY);
      const int fo = ::open(o.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int fe = ::open(e.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(in, 0);
      ::dup2(fo, 1);
      ::dup2(fe, 2);
      std::vector<std::string> copy = args;
      std::vector<char*> argv = {const_cast<char*>(TAVO_CLI)};
      for (std::string& a : copy) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(TAVO_CLI, argv.data());
      ::_exit(127);
    }
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    Outcome r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = testfiles::slurp(o);
    r.err = testfiles::slurp(e);
    return r;
  }

  // A shell command in the scratch folder ($CLI is tavo-cli); its status.
  int sh(const std::string& command) {
    const std::string line = "CLI=" + shellQuoted(TAVO_CLI) + "; cd " +
                             shellQuoted(dir.string()) + " && { " + command + " ; }";
    const int raw = std::system(line.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }

  std::string p1, p2, lambda;
};

}  // namespace clitest
