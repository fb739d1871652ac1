// Whole runs of tavo-cli at a real memory limit: a panel whose thresholds
// let through far more products than fit (a one-base pair on lambda), and
// the same pair as a single-pair run, end
// with the program's memory message, exit status 1 and no table, not by a
// crash or the kernel's kill; under the same limits an ordinary panel runs.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "pipeline/run_procedure.h"
#include "tests/support/test_files.h"

namespace {

namespace fs = std::filesystem;
using testfiles::slurp;
using testfiles::spit;

constexpr unsigned long long MiB = 1ull << 20;

struct Ended {
  int exitCode = -1;  // or -1
  int signal = 0;
  std::string err;
};

// Runs tavo-cli with args in dir; `before` runs in the child before exec.
Ended runCli(const fs::path& dir, const std::vector<std::string>& args, const std::function<bool()>& before) {
  const fs::path errPath = dir / "stderr.txt";
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(120);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int nul = ::open("/dev/null", O_RDWR);
    if (err < 0 || nul < 0) ::_exit(121);
    ::dup2(nul, 0);
    ::dup2(nul, 1);
    ::dup2(err, 2);
    if (!before()) ::_exit(122);
    std::vector<char*> argv;
    static std::string cli = TAVO_CLI;
    argv.push_back(cli.data());
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(cli.c_str(), argv.data());
    ::_exit(123);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  Ended e;
  if (WIFEXITED(status)) e.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) e.signal = WTERMSIG(status);
  e.err = slurp(errPath);
  return e;
}

class MemoryLimitRun : public testfiles::ScratchDir {
 protected:
  void SetUp() override {
    ScratchDir::SetUp();
    spit(dir / "at.txt", "at\tA\tT\t10\t10000\n");
    spit(dir / "lam.txt", "lam\tGATGAGTTCGTGTCCGTACAACTGG\tGGTTATCGAAATCAGCCACAGCGCC\n");
  }
  // The one-base pair ends with the message and writes nothing; the lambda
  // pair then runs under the same limit.
  void expectHeld(const std::function<bool()>& limit) {
    const std::string lambda = std::string(TAVO_EXAMPLES_DIR) + "/lambda.fa";
    const Ended e = runCli(dir, {"run", "--primers", "at.txt", "--template", lambda, "--tsv", "at.tsv"}, limit);
    EXPECT_EQ(e.signal, 0) << "killed by signal " << e.signal << ": " << e.err;
    EXPECT_EQ(e.exitCode, 1) << e.err;
    EXPECT_NE(e.err.find(kNotEnoughMemoryMessage), std::string::npos) << e.err;
    EXPECT_FALSE(fs::exists(dir / "at.tsv"));
    // The same pair as a single-pair run.
    const Ended single = runCli(dir, {"run", "--primer1", "A", "--primer2", "T", "--min-product", "10",
                                      "--max-product", "10000", "--template", lambda, "--output", "at.txt.out"},
                                limit);
    EXPECT_EQ(single.signal, 0) << "killed by signal " << single.signal << ": " << single.err;
    EXPECT_EQ(single.exitCode, 1) << single.err;
    EXPECT_NE(single.err.find(kNotEnoughMemoryMessage), std::string::npos) << single.err;
    EXPECT_FALSE(fs::exists(dir / "at.txt.out"));
    const Ended ok = runCli(dir, {"run", "--primers", "lam.txt", "--template", lambda, "--tsv", "lam.tsv"}, limit);
    EXPECT_EQ(ok.exitCode, 0) << ok.err;
    EXPECT_TRUE(fs::exists(dir / "lam.tsv"));
  }
};

TEST_F(MemoryLimitRun, UnderAnAddressSpaceLimit) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "an address-space limit cannot be combined with AddressSanitizer";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "an address-space limit cannot be combined with AddressSanitizer";
#endif
#endif
  expectHeld([] {
    rlimit l{};
    ::getrlimit(RLIMIT_AS, &l);
    l.rlim_cur = 1200 * MiB;  // ulimit -v 1228800
    return ::setrlimit(RLIMIT_AS, &l) == 0;
  });
}

// The process's memory cgroup folder (v1 memory controller or v2), or empty.
std::string ownMemoryCgroup(bool& v2) {
  std::ifstream in("/proc/self/cgroup");
  std::string line, unified;
  while (std::getline(in, line)) {
    const std::size_t c1 = line.find(':'), c2 = line.find(':', c1 + 1);
    if (c1 == std::string::npos || c2 == std::string::npos) continue;
    const std::string controllers = line.substr(c1 + 1, c2 - c1 - 1), path = line.substr(c2 + 1);
    if (("," + controllers + ",").find(",memory,") != std::string::npos) {
      v2 = false;
      return "/sys/fs/cgroup/memory" + path;
    }
    if (controllers.empty()) unified = "/sys/fs/cgroup" + path;
  }
  v2 = true;
  if (!unified.empty() && slurp(unified + "/cgroup.controllers").find("memory") != std::string::npos)
    return unified;
  return "";
}

TEST_F(MemoryLimitRun, InAMemoryCgroup) {
  bool v2 = false;
  const std::string parent = ownMemoryCgroup(v2);
  if (parent.empty()) GTEST_SKIP() << "no memory cgroup controller for this process";
  const std::string cg = parent + "/tavo-test-" + std::to_string(::getpid());
  if (::mkdir(cg.c_str(), 0755) != 0)
    GTEST_SKIP() << "cannot make a cgroup under " << parent << ": " << std::strerror(errno);
  struct Remove {
    std::string path;
    ~Remove() {
      for (int i = 0; i < 100 && ::rmdir(path.c_str()) != 0 && errno == EBUSY; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  } remove{cg};
  const std::string limitFile = cg + (v2 ? "/memory.max" : "/memory.limit_in_bytes");
  {
    std::ofstream limit(limitFile);
    limit << 768 * MiB << "\n";
    if (!limit.flush()) GTEST_SKIP() << "cannot set " << limitFile;
  }
  if (!v2) std::ofstream(cg + "/memory.swappiness") << "0\n";
  expectHeld([cg] {
    const std::string pid = std::to_string(::getpid()) + "\n";
    const int fd = ::open((cg + "/cgroup.procs").c_str(), O_WRONLY);
    return fd >= 0 && ::write(fd, pid.data(), pid.size()) == static_cast<ssize_t>(pid.size()) &&
           ::close(fd) == 0;
  });
  const std::string peakFile = cg + (v2 ? "/memory.peak" : "/memory.max_usage_in_bytes");
  const std::string peak = slurp(peakFile);
  if (!peak.empty()) EXPECT_LE(std::stoull(peak), 768 * MiB);
}

}  // namespace
