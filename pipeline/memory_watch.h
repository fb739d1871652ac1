// Ending a run before the machine runs out of memory. Under overcommit the
// kernel hands out memory it does not have and later kills the process that
// touches it; no allocation fails. The watch compares the process's growth
// with what the machine has available and ends the run (by std::bad_alloc,
// which the run turns into its "not enough memory" message) while there is
// still room.
#pragma once

#include <cstdint>

namespace memwatch {

// While a run is under way (an ArmedWatch exists), checkMemory() throws
// std::bad_alloc once the machine's available memory falls below a reserve.
// It may be called from any thread, as often as every few thousand scored
// windows: it reads a clock; the process's resident size at most every
// 10 ms; the machine's available memory (MemAvailable) only after 64 MiB of
// growth since the last reading, or when the growth may have used up what
// was available then. Without an armed watch it does nothing.
void checkMemory();

// Arms the watch for a run and takes the first readings (which may already
// throw); disarms it when destroyed. Watches do not nest.
class ArmedWatch {
 public:
  ArmedWatch();
  ~ArmedWatch();
  ArmedWatch(const ArmedWatch&) = delete;
  ArmedWatch& operator=(const ArmedWatch&) = delete;
};

// The available memory below which a run ends.
inline constexpr std::uint64_t kReserveBytes = std::uint64_t{128} << 20;

// For tests: how the two figures are read (bytes), and the least time
// between two readings of the resident size. Null probes: /proc.
struct Probes {
  std::uint64_t (*available)() = nullptr;
  std::uint64_t (*resident)() = nullptr;
  int intervalMilliseconds = 10;
};
void setProbes(const Probes& probes);

}  // namespace memwatch
