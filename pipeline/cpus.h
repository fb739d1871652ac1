// How many CPUs this process may keep busy: the default number of threads.
// A process on a shared machine or in a batch job is usually given fewer
// CPUs than the machine has; a thread per machine CPU then only queues for
// the few it may use. Three limits count, the smallest wins:
//   - the affinity mask (sched_getaffinity: taskset, a batch system's task
//     binding, a container's cpuset);
//   - a cgroup's CPU quota, rounded up (v2: cpu.max "QUOTA PERIOD" of the
//     process's cgroup or an ancestor; v1: cpu.cfs_quota_us over
//     cpu.cfs_period_us), as containers and batch systems set it;
//   - SLURM_CPUS_PER_TASK, the CPUs a SLURM job step asked for per task.
#pragma once

#include <optional>
#include <string>

namespace cpus {

// Where the limits are read from; the defaults are this process's own. The
// tests point them at folders and values of their own.
struct Probes {
  // Prefixed to /proc/self/cgroup and /sys/fs/cgroup.
  std::string root;
  // The CPUs of the affinity mask; nullopt: not known (then the machine's).
  std::optional<unsigned> affinity;
  // The value of SLURM_CPUS_PER_TASK, nullopt when unset.
  std::optional<std::string> slurmCpusPerTask;
  // The machine's CPUs, used when the affinity is not known.
  unsigned machine = 1;
};

// This process's probes: its affinity mask, its environment, the real
// /proc and /sys.
Probes processProbes();

// The CPU quota of the cgroup that /proc/self/cgroup names under the probes'
// root, in CPUs rounded up; nullopt when no quota applies.
std::optional<unsigned> cgroupQuota(const std::string& root);

// The smallest of the limits, at least 1.
unsigned available(const Probes& probes);

// available(processProbes()), worked out once.
unsigned available();

}  // namespace cpus
