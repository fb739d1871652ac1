#include "input/mapping_guard.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>

namespace mapping_guard {
namespace {

// Slots the handler reads without locks: a slot's end is set after its
// start and cleared first, so a half-written slot covers nothing.
constexpr std::size_t kSlots = 64;
std::atomic<std::uintptr_t> starts[kSlots];
std::atomic<std::uintptr_t> ends[kSlots];
struct sigaction previous;
std::once_flag installed;

void onBusError(int sig, siginfo_t* info, void* context) {
  const auto at = reinterpret_cast<std::uintptr_t>(info ? info->si_addr : nullptr);
  for (std::size_t i = 0; i < kSlots; ++i) {
    const std::uintptr_t end = ends[i].load(std::memory_order_acquire);
    if (end != 0 && at >= starts[i].load(std::memory_order_relaxed) && at < end) {
      // Only what a signal handler may call.
      const ssize_t ignored = ::write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
      (void)ignored;
      ::_exit(1);
    }
  }
  // Not ours: as it was before the guard.
  if (previous.sa_flags & SA_SIGINFO) {
    if (previous.sa_sigaction) return previous.sa_sigaction(sig, info, context);
  } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN &&
             previous.sa_handler != nullptr) {
    return previous.sa_handler(sig);
  }
  ::signal(sig, SIG_DFL);  // the fault comes again on return and ends the process
}

void install() {
  struct sigaction action {};
  action.sa_sigaction = onBusError;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGBUS, &action, &previous);
}

std::mutex slotsMutex;

}  // namespace

void watch(const void* base, std::size_t bytes) {
  if (!base || bytes == 0) return;
  std::call_once(installed, install);
  const auto from = reinterpret_cast<std::uintptr_t>(base);
  std::lock_guard<std::mutex> lock(slotsMutex);
  for (std::size_t i = 0; i < kSlots; ++i) {
    if (ends[i].load(std::memory_order_relaxed) != 0) continue;
    starts[i].store(from, std::memory_order_relaxed);
    ends[i].store(from + bytes, std::memory_order_release);
    return;
  }
}

void unwatch(const void* base) {
  const auto from = reinterpret_cast<std::uintptr_t>(base);
  std::lock_guard<std::mutex> lock(slotsMutex);
  for (std::size_t i = 0; i < kSlots; ++i) {
    if (ends[i].load(std::memory_order_relaxed) != 0 &&
        starts[i].load(std::memory_order_relaxed) == from) {
      ends[i].store(0, std::memory_order_release);
      return;
    }
  }
}

}  // namespace mapping_guard
