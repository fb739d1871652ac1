#include "pipeline/memory_watch.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string_view>

namespace memwatch {

namespace {

// The whole of a small file (the /proc and cgroup files are a few KiB);
// false where it cannot be read.
bool readSmallFile(const std::string& path, std::string& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  out.clear();
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > (1u << 20)) break;
  }
  ::close(fd);
  return true;
}

// The number after `key` at the start of a line of text ("key value"), or
// fallback.
std::uint64_t fieldOf(std::string_view text, std::string_view key, std::uint64_t fallback) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string_view line = text.substr(at, end - at);
    if (line.size() > key.size() && line.substr(0, key.size()) == key &&
        (line[key.size()] == ' ' || line[key.size()] == '\t')) {
      return std::strtoull(std::string(line.substr(key.size())).c_str(), nullptr, 10);
    }
    at = end + 1;
  }
  return fallback;
}

// One number in a file of its own ("max" and values at or above 2^62, which
// cgroup v1 writes for no limit, are none).
std::uint64_t numberFile(const std::string& path) {
  std::string text;
  if (!readSmallFile(path, text)) return kNoLimit;
  if (text.compare(0, 3, "max") == 0) return kNoLimit;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
  if (end == text.c_str() || v >= (1ull << 62)) return kNoLimit;
  return v;
}

std::uint64_t minus(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// The room of one cgroup folder: its limit less its use, the use without
// the inactive file cache.
std::uint64_t cgroupFolderRoom(const std::string& dir, const char* limitFile, const char* usageFile,
                               std::string_view inactiveKey) {
  const std::uint64_t limit = numberFile(dir + "/" + limitFile);
  if (limit == kNoLimit) return kNoLimit;
  const std::uint64_t usage = numberFile(dir + "/" + usageFile);
  if (usage == kNoLimit) return kNoLimit;
  std::string stat;
  const std::uint64_t inactive =
      readSmallFile(dir + "/memory.stat", stat) ? fieldOf(stat, inactiveKey, 0) : 0;
  return minus(limit, minus(usage, inactive));
}

// The least room over a cgroup folder and every folder above it up to root.
std::uint64_t cgroupTreeRoom(const std::string& root, std::string path, const char* limitFile,
                             const char* usageFile, std::string_view inactiveKey) {
  std::uint64_t least = kNoLimit;
  for (;;) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    least = std::min(least, cgroupFolderRoom(root + (path == "/" ? "" : path), limitFile,
                                             usageFile, inactiveKey));
    if (path.empty() || path == "/") break;
    const std::size_t slash = path.rfind('/');
    path = slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
  }
  return least;
}

// The room of the process's memory cgroups, v1 and v2, by /proc/self/cgroup.
std::uint64_t cgroupRoom(const Probes& probes) {
  std::string text;
  if (!readSmallFile(probes.procRoot + "/self/cgroup", text)) return kNoLimit;
  std::uint64_t least = kNoLimit;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string_view line = std::string_view(text).substr(at, end - at);
    at = end + 1;
    // "ID:CONTROLLERS:PATH"
    const std::size_t c1 = line.find(':');
    if (c1 == std::string_view::npos) continue;
    const std::size_t c2 = line.find(':', c1 + 1);
    if (c2 == std::string_view::npos) continue;
    const std::string_view controllers = line.substr(c1 + 1, c2 - c1 - 1);
    const std::string path(line.substr(c2 + 1));
    if (path.empty() || path[0] != '/') continue;
    if (line.substr(0, c1) == "0" && controllers.empty()) {
      least = std::min(least, cgroupTreeRoom(probes.cgroupRoot, path, "memory.max",
                                             "memory.current", "inactive_file"));
      continue;
    }
    for (std::size_t k = 0; k <= controllers.size();) {
      const std::size_t comma = std::min(controllers.find(',', k), controllers.size());
      if (controllers.substr(k, comma - k) == "memory") {
        least = std::min(least,
                         cgroupTreeRoom(probes.cgroupRoot + "/memory", path, "memory.limit_in_bytes",
                                        "memory.usage_in_bytes", "total_inactive_file"));
        break;
      }
      k = comma + 1;
    }
  }
  return least;
}

void softLimits(const Probes& probes, std::uint64_t& addressSpace, std::uint64_t& data) {
  if (probes.limits) {
    probes.limits(addressSpace, data);
    return;
  }
  auto soft = [](int which) {
    rlimit l{};
    if (::getrlimit(which, &l) != 0 || l.rlim_cur == RLIM_INFINITY) return kNoLimit;
    return static_cast<std::uint64_t>(l.rlim_cur);
  };
  addressSpace = soft(RLIMIT_AS);
  data = soft(RLIMIT_DATA);
}

Use useWith(const Probes& probes) {
  Use u;
  std::string text;
  if (readSmallFile(probes.procRoot + "/self/statm", text)) {
    // "size resident shared text lib data dt", in pages.
    const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    std::uint64_t v[7] = {};
    const char* p = text.c_str();
    for (int i = 0; i < 7; ++i) {
      char* end = nullptr;
      v[i] = std::strtoull(p, &end, 10);
      if (end == p) break;
      p = end;
    }
    u.addressSpace = v[0] * page;
    u.resident = v[1] * page;
    u.data = v[5] * page;
  }
  if (probes.resident) u.resident = probes.resident();
  return u;
}

Room roomWith(const Probes& probes, const Use& use) {
  Room r;
  if (probes.available) {
    r.machine = probes.available();
  } else if (std::string text; readSmallFile(probes.procRoot + "/meminfo", text)) {
    const std::uint64_t kb = fieldOf(text, "MemAvailable:", kNoLimit);
    r.machine = kb == kNoLimit ? kNoLimit : kb * 1024;
  }
  r.cgroup = cgroupRoom(probes);
  std::uint64_t as = kNoLimit, data = kNoLimit;
  softLimits(probes, as, data);
  if (as != kNoLimit) r.addressSpace = minus(as, use.addressSpace);
  if (data != kNoLimit) r.data = minus(data, use.data);
  return r;
}

std::mutex gProbesMutex;
Probes gProbes;

struct State {
  std::atomic<bool> armed{false};
  std::atomic<bool> exhausted{false};
  std::atomic<std::int64_t> nextCheck{0};  // steady clock, nanoseconds
  std::mutex reading;                      // guards the figures below
  Probes probes;
  Room reserve;    // per limit: the room below which a growing run ends
  Use highWater;   // the most of each figure at any reading
  Use armedUse;    // the figures at arming
  int depth = 0;   // watches armed (under gProbesMutex)
};
State gState;

// The clock of the checks: a check is made at every upstream site of a
// prediction and every product kept, and the precise clock cost 6 % of a
// panel's run on a virtual machine (a time-stamp read per call); the coarse
// one (a few milliseconds' resolution, one memory read) is enough for
// readings 10 ms apart.
std::int64_t nowNs() {
#if defined(CLOCK_MONOTONIC_COARSE)
  timespec t{};
  if (::clock_gettime(CLOCK_MONOTONIC_COARSE, &t) == 0)
    return std::int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
#endif
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::uint64_t reserveFor(std::uint64_t room) {
  return room == kNoLimit ? 0 : std::min(kReserveBytes, room / 4);
}

// Under gState.reading: one reading of the sizes, and of the room when the
// process has grown.
void takeReading() {
  const Use u = useWith(gState.probes);
  Use& hw = gState.highWater;
  const bool residentGrew = u.resident > hw.resident;
  const bool spaceGrew = u.addressSpace > hw.addressSpace;
  const bool dataGrew = u.data > hw.data;
  hw.resident = std::max(hw.resident, u.resident);
  hw.addressSpace = std::max(hw.addressSpace, u.addressSpace);
  hw.data = std::max(hw.data, u.data);
  if (!residentGrew && !spaceGrew && !dataGrew) return;
  const Room r = roomWith(gState.probes, u);
  const Room& reserve = gState.reserve;
  // Where the kernel, not a failed allocation, ends a process (the
  // machine's memory, the cgroup's), a run keeps what it has grown in
  // reserve besides: the next doubling of its largest array touches as much
  // at once (in a cgroup of 768 MiB a run was killed with its room equal to
  // its growth).
  const std::uint64_t grown = minus(u.resident, gState.armedUse.resident);
  const bool out = (residentGrew && (r.machine < reserve.machine + grown ||
                                     r.cgroup < reserve.cgroup + grown)) ||
                   (spaceGrew && r.addressSpace < reserve.addressSpace) ||
                   (dataGrew && r.data < reserve.data);
  if (out) gState.exhausted.store(true);
}

}  // namespace

std::uint64_t Room::least() const { return std::min({machine, cgroup, addressSpace, data}); }

void setProbes(const Probes& probes) {
  std::lock_guard<std::mutex> lock(gProbesMutex);
  gProbes = probes;
}

Use readUse() {
  std::lock_guard<std::mutex> lock(gProbesMutex);
  return useWith(gProbes);
}

Room readRoom() {
  std::lock_guard<std::mutex> lock(gProbesMutex);
  return roomWith(gProbes, useWith(gProbes));
}

void checkMemory() {
  if (!gState.armed.load(std::memory_order_relaxed)) return;
  if (gState.exhausted.load(std::memory_order_relaxed)) throw std::bad_alloc();
  const std::int64_t now = nowNs();
  std::int64_t due = gState.nextCheck.load(std::memory_order_relaxed);
  if (now < due) return;
  // One thread reads; the others go on.
  if (!gState.nextCheck.compare_exchange_strong(
          due, now + std::int64_t{gState.probes.intervalMilliseconds} * 1000000))
    return;
  {
    std::unique_lock<std::mutex> lock(gState.reading, std::try_to_lock);
    if (!lock.owns_lock()) return;
    takeReading();
  }
  if (gState.exhausted.load()) throw std::bad_alloc();
}

ArmedWatch::ArmedWatch() {
#if defined(__GLIBC__)
  // Under an address-space limit every thread's malloc arena takes 64 MiB
  // of it before it holds anything: fifteen search threads, 1 GB. A few
  // arenas shared by the threads leave the limit to the run's data.
  if (rlimit l{}; ::getrlimit(RLIMIT_AS, &l) == 0 && l.rlim_cur != RLIM_INFINITY) ::mallopt(M_ARENA_MAX, 4);
#endif
  bool noRoom = false;
  {
    std::lock_guard<std::mutex> probesLock(gProbesMutex);
    if (gState.depth > 0) {
      ++gState.depth;  // within a watch already armed: its readings hold
      return;
    }
    std::lock_guard<std::mutex> lock(gState.reading);
    gState.probes = gProbes;
    gState.exhausted.store(false);
    // The readings below are the first: the next is due an interval on
    // (a reading at the first check, at once, was a third of a millisecond
    // of a worker's time at the start of every run).
    gState.nextCheck.store(nowNs() + std::int64_t{gState.probes.intervalMilliseconds} * 1000000);
    const Use u = useWith(gState.probes);
    const Room r = roomWith(gState.probes, u);
    gState.highWater = u;
    gState.armedUse = u;
    gState.reserve = Room{reserveFor(r.machine), reserveFor(r.cgroup), reserveFor(r.addressSpace),
                          reserveFor(r.data)};
    noRoom = r.least() < kNoRoomBytes;
  }
  if (noRoom) throw std::bad_alloc();
  std::lock_guard<std::mutex> probesLock(gProbesMutex);
  gState.depth = 1;
  gState.armed.store(true);
}

ArmedWatch::~ArmedWatch() {
  std::lock_guard<std::mutex> probesLock(gProbesMutex);
  if (--gState.depth == 0) gState.armed.store(false);
}

}  // namespace memwatch
