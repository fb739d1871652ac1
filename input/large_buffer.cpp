/*
 * Allocates buffers and advises huge pages before they are filled, so that the filling can fault
 * in large pages.
 */
#include "input/large_buffer.h"

#include <sys/mman.h>

#include <cstdint>

namespace {

// Advises huge pages for the whole 2 MiB pages within [p, p + n).
void adviseHugePages([[maybe_unused]] void* p, [[maybe_unused]] std::size_t n) {
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t kHuge = 2u << 20;
  // Rounded inwards: 3 MiB starting 0.5 MiB past a boundary hold no whole huge page.
  const auto from = (reinterpret_cast<std::uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
  const auto to = (reinterpret_cast<std::uintptr_t>(p) + n) & ~(kHuge - 1);
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#endif
}

}  // namespace

std::string largeBuffer(std::size_t n) {
  std::string s;
  s.reserve(n);
  if (n >= 2 * (2u << 20)) adviseHugePages(s.data(), n);
  // Stays within the reserved capacity, so the memory zeroed here is the memory advised.
  s.resize(n);
  return s;
}

std::unique_ptr<char[]> rawBuffer(std::size_t n) {
  std::unique_ptr<char[]> p(new char[n]);
  adviseHugePages(p.get(), n);
  return p;
}
