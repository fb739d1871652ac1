#include "pipeline/cpus.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <thread>
#include <vector>

namespace cpus {

namespace {

bool isFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The text of a small file (the /proc and cgroup files are a few hundred
// bytes; read with the system's calls: the first file stream of a process
// sets up the locales, a third of a millisecond before every run).
std::optional<std::string> fileText(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || text.size() > (1u << 20)) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

// The lines of a text, each without its line feed (a last line without one
// counts; nothing after a last line feed).
template <class Each>
void forEachLine(std::string_view text, Each each) {
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    each(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
  }
}

std::optional<std::string> firstLine(const std::string& path) {
  const std::optional<std::string> text = fileText(path);
  if (!text || text->empty()) return std::nullopt;
  return text->substr(0, text->find('\n'));
}

// The words of a line, split at blanks.
std::vector<std::string_view> wordsOf(std::string_view line) {
  std::vector<std::string_view> words;
  constexpr std::string_view kBlanks = " \t\r\v\f";
  for (std::size_t at = line.find_first_not_of(kBlanks); at != std::string_view::npos;) {
    const std::size_t end = std::min(line.find_first_of(kBlanks, at), line.size());
    words.push_back(line.substr(at, end - at));
    at = line.find_first_not_of(kBlanks, end);
  }
  return words;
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
  const std::vector<std::string_view> words = wordsOf(*line);
  if (words.size() < 2 || words[0] == "max") return std::nullopt;
  const auto q = wholeNumber(words[0]);
  const auto p = wholeNumber(words[1]);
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
  const std::optional<std::string> text = fileText(root + "/proc/self/cgroup");
  if (!text) return std::nullopt;
  const std::string base = root + "/sys/fs/cgroup";
  std::optional<unsigned> least;
  forEachLine(*text, [&](std::string_view line) {
    // "ID:CONTROLLERS:PATH"; the path may hold ":" itself.
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) return;
    const std::string controllers(line.substr(first + 1, second - first - 1));
    const std::string path(line.substr(second + 1));
    if (controllers.empty()) {
      least = smaller(least, walkUp(base, path, readCpuMax));
      return;
    }
    bool cpu = false;
    for (std::size_t at = 0; at <= controllers.size();) {
      const std::size_t comma = std::min(controllers.find(',', at), controllers.size());
      cpu = cpu || std::string_view(controllers).substr(at, comma - at) == "cpu";
      at = comma + 1;
    }
    if (!cpu) return;
    // Mounted by its controller list ("cpu,cpuacct"), often with a "cpu" link.
    const std::string mount = isFolder(base + "/" + controllers) ? base + "/" + controllers
                                                                  : base + "/cpu";
    least = smaller(least, walkUp(mount, path, readCfsQuota));
  });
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
  // The machine's count is read only where the mask is not known (its
  // file costs a tenth of a millisecond before every run).
  if (!p.affinity) p.machine = std::max(1u, std::thread::hardware_concurrency());
  if (const char* slurm = std::getenv("SLURM_CPUS_PER_TASK")) p.slurmCpusPerTask = slurm;
  return p;
}

unsigned available() {
  static const unsigned n = available(processProbes());
  return n;
}

}  // namespace cpus
