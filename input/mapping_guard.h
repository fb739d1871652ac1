// Template files read through read-only mappings: when another program cuts
// such a file shorter while its pages are still to be read, the process
// gets SIGBUS on them. The guard turns that fault into a message and exit
// status 1 instead of a crash: the run has written nothing yet (its outputs
// are written after the reading), so nothing is lost. Faults elsewhere keep
// the action they had.
#pragma once

#include <cstddef>

namespace mapping_guard {

// Marks [base, base + bytes) as a template file's mapping (at most a few
// dozen at once; beyond them a mapping is simply not watched). Installs the
// handler on first use. Safe from several threads.
void watch(const void* base, std::size_t bytes);
// Before the mapping goes.
void unwatch(const void* base);

// What the guard writes to standard error before it ends the process.
inline constexpr char kMessage[] =
    "A template file became shorter while it was read (another program changed it); the run "
    "was ended and no output was written.\n";

}  // namespace mapping_guard
