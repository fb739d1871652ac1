// Ending a run before it runs out of memory. Under overcommit the kernel
// hands out memory it does not have and later kills the process that
// touches it; in a memory cgroup the kernel kills the job at its limit; under
// an address-space limit allocations fail. The watch compares the process's
// own growth with the room it has and ends the run (by std::bad_alloc, which
// the run turns into its "not enough memory" message) while there is still
// room.
//
// The room is the least of:
//   - the machine's available memory (MemAvailable of /proc/meminfo);
//   - the limit of the process's memory cgroup (and of each cgroup above
//     it) less that cgroup's use: cgroup v2 memory.max and memory.current,
//     v1 memory.limit_in_bytes and memory.usage_in_bytes, both less the
//     cgroup's inactive file cache, which the kernel takes back before it
//     kills anything;
//   - the soft RLIMIT_AS less the process's address space (VmSize) and the
//     soft RLIMIT_DATA less its data (the data and stack pages of statm).
//
// Fair to other processes: a run ends only on its own growth. The figures
// are compared only at a reading where the process has grown past every
// earlier reading (its resident size for the machine's and the cgroup's
// room, its address space or data for the limits), so a run that is not
// growing is never ended because another process took memory; and arming
// refuses a run only when there is no room at all.
#pragma once

#include <cstdint>
#include <string>

namespace memwatch {

// While a run is under way (an ArmedWatch exists), checkMemory() throws
// std::bad_alloc once the process has grown and its room is below its
// reserve. It may be called from any thread, as often as every few thousand
// scored windows: it reads a clock; the process's sizes at most every 10 ms;
// the room only at a reading where the process has grown. Without an armed
// watch it does nothing.
void checkMemory();

// Arms the watch for a run and takes the first readings; disarms it when
// destroyed. Throws std::bad_alloc only when the room is already below
// kNoRoomBytes. Watches nest: one armed while another is (the streamed
// run's inside the command line's) keeps the outer one's readings.
class ArmedWatch {
 public:
  ArmedWatch();
  ~ArmedWatch();
  ArmedWatch(const ArmedWatch&) = delete;
  ArmedWatch& operator=(const ArmedWatch&) = delete;
};

// The room below which a growing run ends, for a run armed with plenty of
// room; a run armed with less keeps a quarter of the room it had. Against
// the machine's and the cgroup's room a run also keeps as much as it has
// grown since arming: where the kernel ends a process at the limit, the
// next doubling of the run's largest array must still fit (a vector of S
// bytes touches S more while it moves). So a run armed with R of room may
// grow by about (R - reserve) / 2: 37 MiB of 100 MiB, 10 GB of 20 GB.
inline constexpr std::uint64_t kReserveBytes = std::uint64_t{128} << 20;
// Less room than this at arming: the run is refused at once.
inline constexpr std::uint64_t kNoRoomBytes = std::uint64_t{4} << 20;
// A limit that is not set.
inline constexpr std::uint64_t kNoLimit = UINT64_MAX;

// The room by each limit, in bytes; kNoLimit where there is no such limit
// or it cannot be read.
struct Room {
  std::uint64_t machine = kNoLimit;       // MemAvailable
  std::uint64_t cgroup = kNoLimit;        // least over the cgroup and those above it
  std::uint64_t addressSpace = kNoLimit;  // RLIMIT_AS less VmSize
  std::uint64_t data = kNoLimit;          // RLIMIT_DATA less the data pages
  std::uint64_t least() const;
};

// The process's own figures, in bytes.
struct Use {
  std::uint64_t resident = 0;
  std::uint64_t addressSpace = 0;
  std::uint64_t data = 0;
};

// For tests: where the figures are read. The first three as before: the
// machine's available memory and the resident size may be given by
// functions (null: read from the files), and the least time between two
// readings of the process's sizes.
struct Probes {
  std::uint64_t (*available)() = nullptr;
  std::uint64_t (*resident)() = nullptr;
  int intervalMilliseconds = 10;
  // The folder that stands for /proc (meminfo, self/cgroup, self/statm) and
  // the one that stands for /sys/fs/cgroup (v1 controllers in subfolders
  // named after them, such as memory/; v2 at the top).
  std::string procRoot = "/proc";
  std::string cgroupRoot = "/sys/fs/cgroup";
  // The soft RLIMIT_AS and RLIMIT_DATA in bytes (kNoLimit: none); null:
  // getrlimit.
  void (*limits)(std::uint64_t& addressSpace, std::uint64_t& data) = nullptr;
};
void setProbes(const Probes& probes);

// The readings with the probes set (for tests and for a look before a run).
Room readRoom();
Use readUse();

}  // namespace memwatch
