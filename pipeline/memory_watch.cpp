#include "pipeline/memory_watch.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace memwatch {

namespace {

// MemAvailable of /proc/meminfo in bytes; "unknown" (the largest value)
// where the system does not say.
std::uint64_t availableFromProc() {
  const int fd = ::open("/proc/meminfo", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return UINT64_MAX;
  char buf[4096];
  const ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return UINT64_MAX;
  buf[n] = '\0';
  const char* at = std::strstr(buf, "MemAvailable:");
  if (!at) return UINT64_MAX;
  return std::strtoull(at + 13, nullptr, 10) * 1024;
}

// The resident size from /proc/self/statm in bytes; 0 where unknown.
std::uint64_t residentFromProc() {
  const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buf[128];
  const ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return 0;
  buf[n] = '\0';
  char* end = nullptr;
  std::strtoull(buf, &end, 10);  // total size
  const unsigned long long pages = std::strtoull(end, nullptr, 10);
  return pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

constexpr std::uint64_t kRereadAfterGrowth = std::uint64_t{64} << 20;

std::mutex gProbesMutex;
Probes gProbes;

struct State {
  std::atomic<bool> armed{false};
  std::atomic<bool> exhausted{false};
  std::atomic<std::int64_t> nextCheck{0};  // steady clock, nanoseconds
  std::mutex reading;                      // guards the figures below
  std::uint64_t baseAvailable = 0;         // at the last MemAvailable reading
  std::uint64_t baseResident = 0;          // the resident size then
  Probes probes;
};
State gState;

std::int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::uint64_t available() {
  return gState.probes.available ? gState.probes.available() : availableFromProc();
}
std::uint64_t resident() {
  return gState.probes.resident ? gState.probes.resident() : residentFromProc();
}

// Under gState.reading.
void readAvailable(std::uint64_t residentNow) {
  gState.baseAvailable = available();
  gState.baseResident = residentNow;
  if (gState.baseAvailable < kReserveBytes) gState.exhausted.store(true);
}

}  // namespace

void setProbes(const Probes& probes) {
  std::lock_guard<std::mutex> lock(gProbesMutex);
  gProbes = probes;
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
    const std::uint64_t r = resident();
    const std::uint64_t grown = r > gState.baseResident ? r - gState.baseResident : 0;
    const std::uint64_t left =
        gState.baseAvailable > grown ? gState.baseAvailable - grown : 0;
    if (grown >= kRereadAfterGrowth || left < kReserveBytes) readAvailable(r);
  }
  if (gState.exhausted.load()) throw std::bad_alloc();
}

ArmedWatch::ArmedWatch() {
  {
    std::lock_guard<std::mutex> lock(gProbesMutex);
    gState.probes = gProbes;
  }
  {
    std::lock_guard<std::mutex> lock(gState.reading);
    gState.exhausted.store(false);
    gState.nextCheck.store(0);
    readAvailable(resident());
  }
  gState.armed.store(true);
  if (gState.exhausted.load()) {
    gState.armed.store(false);
    throw std::bad_alloc();
  }
}

ArmedWatch::~ArmedWatch() { gState.armed.store(false); }

}  // namespace memwatch
