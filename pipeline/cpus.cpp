#include "pipeline/cpus.h"

#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>
#include <thread>

namespace cpus {

namespace {

bool isFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<std::string> firstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  return line;
}

// A whole number, possibly negative; nullopt for anything else.
std::optional<long long> wholeNumber(std::string_view text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\r'))
    text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  std::string s(text);
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(s.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return std::nullopt;
  return v;
}

std::optional<unsigned> quotaCpus(long long quota, long long period) {
  if (quota <= 0 || period <= 0) return std::nullopt;
  const long long n = (quota + period - 1) / period;
  return static_cast<unsigned>(std::clamp<long long>(n, 1, 1 << 20));
}

// cgroup v2: "max 100000" (no quota) or "50000 100000".
std::optional<unsigned> readCpuMax(const std::string& folder) {
  const std::optional<std::string> line = firstLine(folder + "/cpu.max");
  if (!line) return std::nullopt;
  std::istringstream in(*line);
  std::string quota, period;
  if (!(in >> quota >> period) || quota == "max") return std::nullopt;
  const auto q = wholeNumber(quota);
  const auto p = wholeNumber(period);
  return q && p ? quotaCpus(*q, *p) : std::nullopt;
}

// cgroup v1: cpu.cfs_quota_us (-1: none) over cpu.cfs_period_us.
std::optional<unsigned> readCfsQuota(const std::string& folder) {
  const auto quota = firstLine(folder + "/cpu.cfs_quota_us");
  const auto period = firstLine(folder + "/cpu.cfs_period_us");
  if (!quota || !period) return std::nullopt;
  const auto q = wholeNumber(*quota);
  const auto p = wholeNumber(*period);
  return q && p ? quotaCpus(*q, *p) : std::nullopt;
}

std::optional<unsigned> smaller(std::optional<unsigned> a, std::optional<unsigned> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

// The smallest quota on the way from the cgroup's folder up to the
// hierarchy's mount: a parent's quota bounds its children. A cgroup path
// that is not under the mount (a container sees its own cgroup as the
// mount's root) is read at the mount.
template <class Read>
std::optional<unsigned> walkUp(const std::string& mount, std::string path, Read read) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (!isFolder(mount + path)) path.clear();
  std::optional<unsigned> least;
  while (true) {
    least = smaller(least, read(mount + path));
    if (path.empty() || path == "/") break;
    const std::size_t slash = path.find_last_of('/');
    path = slash == std::string::npos ? std::string() : path.substr(0, slash);
  }
  return least;
}

}  // namespace

std::optional<unsigned> cgroupQuota(const std::string& root) {
  std::ifstream in(root + "/proc/self/cgroup");
  if (!in) return std::nullopt;
  const std::string base = root + "/sys/fs/cgroup";
  std::optional<unsigned> least;
  for (std::string line; std::getline(in, line);) {
    // "ID:CONTROLLERS:PATH"; the path may hold ":" itself.
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string path = line.substr(second + 1);
    if (controllers.empty()) {
      least = smaller(least, walkUp(base, path, readCpuMax));
      continue;
    }
    bool cpu = false;
    std::istringstream names(controllers);
    for (std::string name; std::getline(names, name, ',');) cpu = cpu || name == "cpu";
    if (!cpu) continue;
    // Mounted by its controller list ("cpu,cpuacct"), often with a "cpu" link.
    const std::string mount = isFolder(base + "/" + controllers) ? base + "/" + controllers
                                                                  : base + "/cpu";
    least = smaller(least, walkUp(mount, path, readCfsQuota));
  }
  return least;
}

unsigned available(const Probes& probes) {
  unsigned n = probes.affinity.value_or(std::max(1u, probes.machine));
  if (const auto quota = cgroupQuota(probes.root)) n = std::min(n, *quota);
  if (probes.slurmCpusPerTask) {
    if (const auto asked = wholeNumber(*probes.slurmCpusPerTask); asked && *asked > 0)
      n = static_cast<unsigned>(std::min<long long>(n, *asked));
  }
  return std::max(1u, n);
}

Probes processProbes() {
  Probes p;
  p.machine = std::max(1u, std::thread::hardware_concurrency());
  // The mask is sized for the machine's CPUs, which may exceed CPU_SETSIZE.
  for (std::size_t count = 1024; count <= (1u << 20); count *= 4) {
    cpu_set_t* set = CPU_ALLOC(count);
    if (!set) break;
    const std::size_t size = CPU_ALLOC_SIZE(count);
    const int got = ::sched_getaffinity(0, size, set);
    if (got == 0) p.affinity = static_cast<unsigned>(CPU_COUNT_S(size, set));
    CPU_FREE(set);
    if (got == 0 || errno != EINVAL) break;
  }
  if (const char* slurm = std::getenv("SLURM_CPUS_PER_TASK")) p.slurmCpusPerTask = slurm;
  return p;
}

unsigned available() {
  static const unsigned n = available(processProbes());
  return n;
}

}  // namespace cpus
