#include "input/record_buffer.h"

#include <sys/mman.h>

#include <algorithm>
#include <new>

#include "input/template_record.h"

namespace {
// Made usable in steps of this size (each a call into the system).
constexpr std::size_t kStep = 16u << 20;
}  // namespace

RecordBuffer::RecordBuffer() {
  // Address space only: no memory is committed until reserve().
  reserved_ = static_cast<std::size_t>(kMaxTemplateFileBytes) + kStep;
  void* p = ::mmap(nullptr, reserved_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  base_ = static_cast<char*>(p);
}

RecordBuffer::~RecordBuffer() {
  if (base_) ::munmap(base_, reserved_);
}

void RecordBuffer::reserve(std::size_t n) {
  if (n > reserved_) throw std::bad_alloc();
  if (n > usable_) {
    const std::size_t to = std::min(reserved_, (n + kStep - 1) / kStep * kStep);
    if (::mprotect(base_ + usable_, to - usable_, PROT_READ | PROT_WRITE) != 0) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
    // Huge pages where the system offers them: a fresh buffer otherwise
    // costs a page fault per 4 KiB.
    ::madvise(base_ + usable_, to - usable_, MADV_HUGEPAGE);
#endif
    usable_ = to;
  }
  resident_ = std::max(resident_, n);
}

void RecordBuffer::dropPages() {
  if (resident_ == 0) return;
  ::madvise(base_, usable_, MADV_DONTNEED);
  resident_ = 0;
}
