// The default number of threads: the affinity mask, a cgroup's CPU quota
// and SLURM_CPUS_PER_TASK, read from folders laid out as /proc and /sys
// show them.
#include "pipeline/cpus.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

namespace fs = std::filesystem;

namespace {

// A throwaway folder that stands in for "/", so quota files can be laid out without touching the
// machine's own. The destructor removes the whole tree, and copying is deleted because two owners
// would remove the same one.
class FakeRoot {
 public:
  FakeRoot() {
    // mkdtemp overwrites the six X's in place, so the pattern has to be a writable string.
    std::string pattern = (fs::temp_directory_path() / "cpus-test-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
  }
  ~FakeRoot() { fs::remove_all(root_); }
  FakeRoot(const FakeRoot&) = delete;
  FakeRoot& operator=(const FakeRoot&) = delete;

  void write(const std::string& path, const std::string& text) {
    // Paths are given absolute, as the system shows them, and must start with a slash. Joining an
    // absolute path with / would discard root_, so the slash is cut: "/proc/self/cgroup" lands in
    // root_ + "/proc/self/cgroup".
    const fs::path full = fs::path(root_) / path.substr(1);
    fs::create_directories(full.parent_path());
    // The temporary stream closes at the end of the statement, so the text is on file before a
    // probe reads it.
    std::ofstream(full) << text;
  }
  void folder(const std::string& path) { fs::create_directories(fs::path(root_) / path.substr(1)); }
  const std::string& path() const { return root_; }

 private:
  std::string root_;
};

struct Case {
  const char* what;
  std::map<std::string, std::string> files;  // path under the root -> text
  // Empty means the mask is unknown and sets no limit; 0 is a known but empty mask, which the last
  // case expects to give 1.
  std::optional<unsigned> affinity;
  std::optional<std::string> slurm;
  unsigned expected;
};

TEST(Cpus, TheSmallestLimitWins) {
  const std::string v2 = "0::/slurm/uid_0/job_7/step_0\n";
  const std::string v2Dir = "/sys/fs/cgroup/slurm/uid_0/job_7/step_0";
  // Only the line listing cpu among its controllers leads to the quota; its whole list,
  // "cpu,cpuacct", names the folder in v1Dir.
  const std::string v1 = "12:memory:/docker/abc\n4:cpu,cpuacct:/docker/abc\n1:name=systemd:/x\n";
  const std::string v1Dir = "/sys/fs/cgroup/cpu,cpuacct/docker/abc";
  const Case cases[] = {
      {"nothing known: the machine's CPUs", {}, std::nullopt, std::nullopt, 16},
      {"the affinity mask", {}, 3, std::nullopt, 3},
      {"v2 without a quota", {{"/proc/self/cgroup", v2}, {v2Dir + "/cpu.max", "max 100000\n"}},
       8, std::nullopt, 8},
      {"v2 quota of 2.5 CPUs: 3", {{"/proc/self/cgroup", v2}, {v2Dir + "/cpu.max", "250000 100000\n"}},
       8, std::nullopt, 3},
      {"v2 half a CPU: 1", {{"/proc/self/cgroup", v2}, {v2Dir + "/cpu.max", "50000 100000\n"}},
       8, std::nullopt, 1},
      {"v2 quota on an ancestor bounds the child",
       {{"/proc/self/cgroup", v2},
        {v2Dir + "/cpu.max", "max 100000\n"},
        {"/sys/fs/cgroup/slurm/uid_0/job_7/cpu.max", "200000 100000\n"}},
       8, std::nullopt, 2},
      {"v2 cgroup path not under the mount (a container): the mount's own",
       {{"/proc/self/cgroup", "0::/../../elsewhere\n"}, {"/sys/fs/cgroup/cpu.max", "400000 100000\n"}},
       8, std::nullopt, 4},
      {"the mask below the quota", {{"/proc/self/cgroup", v2}, {v2Dir + "/cpu.max", "800000 100000\n"}},
       2, std::nullopt, 2},
      {"v1 quota", {{"/proc/self/cgroup", v1}, {v1Dir + "/cpu.cfs_quota_us", "300000\n"},
                    {v1Dir + "/cpu.cfs_period_us", "100000\n"}},
       8, std::nullopt, 3},
      {"v1 without a quota (-1)", {{"/proc/self/cgroup", v1}, {v1Dir + "/cpu.cfs_quota_us", "-1\n"},
                                   {v1Dir + "/cpu.cfs_period_us", "100000\n"}},
       8, std::nullopt, 8},
      {"v1 mounted as cpu only",
       {{"/proc/self/cgroup", "3:cpu:/job\n"}, {"/sys/fs/cgroup/cpu/job/cpu.cfs_quota_us", "100000\n"},
        {"/sys/fs/cgroup/cpu/job/cpu.cfs_period_us", "100000\n"}},
       8, std::nullopt, 1},
      {"unreadable quota files are no limit",
       {{"/proc/self/cgroup", v2}, {v2Dir + "/cpu.max", "lots\n"}}, 8, std::nullopt, 8},
      {"SLURM_CPUS_PER_TASK", {}, 8, "4", 4},
      {"SLURM_CPUS_PER_TASK above the mask", {}, 2, "4", 2},
      {"SLURM_CPUS_PER_TASK not a number is ignored", {}, 8, "4(x2)", 8},
      {"SLURM_CPUS_PER_TASK 0 is ignored", {}, 8, "0", 8},
      {"all three", {{"/proc/self/cgroup", v2}, {v2Dir + "/cpu.max", "500000 100000\n"}}, 6, "7", 5},
      {"an empty mask still gives one thread", {}, 0, std::nullopt, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new root for each case: several share v2Dir, and a cpu.max left behind would limit the
    // next one.
    FakeRoot root;
    for (const auto& [path, text] : c.files) root.write(path, text);
    cpus::Probes probes;
    probes.root = root.path();
    probes.affinity = c.affinity;
    probes.slurmCpusPerTask = c.slurm;
    // Above every other limit in the table, so 16 comes out only when nothing else applies,
    // whatever machine runs the test.
    probes.machine = 16;
    EXPECT_EQ(cpus::available(probes), c.expected);
  }
}

// Two ways to have no quota, both nullopt rather than 0: no cgroup file at all, then a cgroup
// whose folder holds no cpu.max.
TEST(Cpus, NoCgroupFileIsNoQuota) {
  FakeRoot root;
  EXPECT_EQ(cpus::cgroupQuota(root.path()), std::nullopt);
  root.write("/proc/self/cgroup", "0::/a\n");
  root.folder("/sys/fs/cgroup/a");
  EXPECT_EQ(cpus::cgroupQuota(root.path()), std::nullopt);
}

// This process: the probes read the real mask, so a narrower mask set here
// is what they see, and the count never exceeds it.
TEST(Cpus, ThisProcessCountsItsOwnMask) {
  cpu_set_t before;
  ASSERT_EQ(::sched_getaffinity(0, sizeof before, &before), 0);
  // The lowest CPU already allowed, since CPU 0 may lie outside this process's mask.
  int first = -1;
  for (int c = 0; c < CPU_SETSIZE && first < 0; ++c)
    if (CPU_ISSET(c, &before)) first = c;
  ASSERT_GE(first, 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  const cpus::Probes probes = cpus::processProbes();
  // Restored before the checks, so the narrow mask doesn't carry over into later tests.
  ASSERT_EQ(::sched_setaffinity(0, sizeof before, &before), 0);
  EXPECT_EQ(probes.affinity, 1u);
  cpus::Probes wide = cpus::processProbes();
  EXPECT_EQ(wide.affinity, static_cast<unsigned>(CPU_COUNT(&before)));
  wide.slurmCpusPerTask.reset();
  // A bound, not an equality: a CPU quota where the test runs may lower the count further.
  EXPECT_LE(cpus::available(wide), static_cast<unsigned>(CPU_COUNT(&before)));
  EXPECT_GE(cpus::available(wide), 1u);
}

}  // namespace
