#include "input/record_buffer.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "input/template_record.h"

namespace {

// Made usable in steps of this size (each a call into the system).
constexpr std::size_t kStep = 16u << 20;
constexpr std::size_t kHugePage = 2u << 20;

std::size_t roundUp(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

std::size_t pageSize() {
  static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return page;
}

// Whether a buffer's fresh pages are better asked for as huge pages. They
// are on a machine of its own: one fault and one zeroing of 2 MiB in place
// of 512 faults. They are not on a guest whose balloon device reports free
// memory to its host (virtio balloon feature 5, free page reporting): the
// host takes back the guest's free blocks of a huge page and more, a fresh
// huge page is such a block, and the first touch of each of its 4 KiB then
// costs a fault on the host; small pages come mostly from smaller free
// blocks, which the host leaves alone. Measured on such a guest: 3 ms per
// MB of fresh huge pages against 0.55 ms per MB of small ones; a one-thread
// run over a human-sized genome (265 MB of buffers at its peak), started
// after a pause, 3.3 to 3.5 s against 2.6 to 2.8 s (1.1 s of system time
// against 0.4 s). Right after a run that gave back as much, huge pages
// cost little: the host takes free memory back some time after.
bool freshHugePagesPay() {
  static const bool pay = !balloonReportsFreePages("/sys/bus/virtio/drivers/virtio_balloon");
  return pay;
}

bool addressSpaceLimited() {
  rlimit l{};
  return ::getrlimit(RLIMIT_AS, &l) == 0 && l.rlim_cur != RLIM_INFINITY;
}

}  // namespace

bool balloonReportsFreePages(const std::string& driverFolder) {
  DIR* d = ::opendir(driverFolder.c_str());
  if (!d) return false;
  bool reporting = false;
  while (const dirent* e = ::readdir(d)) {
    if (std::strncmp(e->d_name, "virtio", 6) != 0) continue;
    // One character per feature bit, '1' where the device has it.
    const std::string path = driverFolder + "/" + e->d_name + "/features";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char bits[8] = {};
    const ssize_t n = ::read(fd, bits, sizeof bits);
    ::close(fd);
    if (n > 5 && bits[5] == '1') reporting = true;
  }
  ::closedir(d);
  return reporting;
}

std::size_t addressSpaceLeft() {
  rlimit l{};
  if (::getrlimit(RLIMIT_AS, &l) != 0 || l.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
  std::size_t size = 0;
  const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char buf[128];
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n > 0) {
      buf[n] = '\0';
      size = static_cast<std::size_t>(std::strtoull(buf, nullptr, 10)) * pageSize();
    }
  }
  const std::size_t limit = static_cast<std::size_t>(l.rlim_cur);
  return limit > size ? limit - size : 0;
}

RecordBuffer::~RecordBuffer() {
  setResident(0);
  release();
}

void RecordBuffer::setResident(std::size_t n) {
  if (tally_) tally_->resident = tally_->resident - resident_ + n;
  resident_ = n;
}

void RecordBuffer::noteRecordBytes(std::size_t n) {
  if (tally_) tally_->largest = std::max<std::uint64_t>(tally_->largest, n);
}

void RecordBuffer::release() {
  if (base_) {
    if (mapped_) {
      ::munmap(base_, reserved_);
    } else {
      delete[] base_;
    }
  }
  base_ = nullptr;
  mapped_ = false;
  reserved_ = usable_ = 0;
}

bool RecordBuffer::growInPlace(std::size_t reserved) {
  if (!mapped_) return false;
  void* p = ::mremap(base_, reserved_, reserved, 0);
  if (p == MAP_FAILED) return false;
  reserved_ = reserved;
  return true;
}

void RecordBuffer::reserve(std::size_t n, std::size_t most) {
  most = std::max(most, n);
  if (moveable_) {
    // Nothing refers to the bytes yet: the buffer is prepared for this
    // record, keeping what it holds where that fits.
    moveable_ = false;
    if (n == most) {
      if (!(mapped_ && n <= reserved_) && !(!mapped_ && n <= reserved_ && reserved_ <= 2 * n)) {
        setResident(0);
        release();
        if (n) {
          base_ = new char[n];
          reserved_ = n;
        }
      }
    } else {
      // Address space for the most the record can become, and no more
      // than half of what the address-space limit leaves. A record is found
      // too large once the piece that takes it past the largest template
      // is placed: one step more.
      const std::size_t room = addressSpaceLeft();
      std::size_t want = std::min<std::size_t>(most, kMaxTemplateFileBytes + kStep);
      if (room != SIZE_MAX) want = std::min(want, room / 2);
      // Whole huge pages: the system places such a mapping on a huge-page
      // boundary, so that its huge pages can be used.
      want = roundUp(std::max(want, n), kHugePage);
      if (!(mapped_ && (reserved_ >= want || growInPlace(want)))) {
        setResident(0);
        release();
        void* p = ::mmap(nullptr, want, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        base_ = static_cast<char*>(p);
        mapped_ = true;
        reserved_ = want;
      }
    }
  }
  if (n > reserved_ && !growInPlace(roundUp(n, pageSize()))) throw std::bad_alloc();
  if (!mapped_) {
    setResident(reserved_);
    noteRecordBytes(reserved_);
    return;
  }
  if (n > usable_) {
    const std::size_t to = std::min(reserved_, roundUp(n, kStep));
    if (::mprotect(base_ + usable_, to - usable_, PROT_READ | PROT_WRITE) != 0) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
    // Huge pages where the system offers them and they pay (a fresh buffer
    // otherwise costs a page fault per 4 KiB), past the first huge page: a
    // short record costs its bytes in small pages.
    const auto at = reinterpret_cast<std::uintptr_t>(base_);
    const std::uintptr_t from = roundUp(at + std::max(usable_, kHugePage), kHugePage);
    const std::uintptr_t end = (at + to) / kHugePage * kHugePage;
    // Where they do not pay, small pages also where the system would give
    // huge ones unasked.
    if (end > from)
      ::madvise(reinterpret_cast<void*>(from), end - from, freshHugePagesPay() ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
#endif
    usable_ = to;
  }
  const std::size_t held = std::min(roundUp(n, pageSize()), reserved_);
  setResident(std::max(resident_, held));
  noteRecordBytes(held);
}

void RecordBuffer::finish(std::size_t n) {
  if (!mapped_ || !addressSpaceLimited()) return;
  const std::size_t keep = std::max(roundUp(n, kHugePage), kHugePage);
  if (keep >= reserved_) return;
  ::munmap(base_ + keep, reserved_ - keep);
  reserved_ = keep;
  usable_ = std::min(usable_, keep);
  setResident(std::min(resident_, keep));
}

std::size_t RecordBuffer::adoptPages(RecordBuffer& spare, std::size_t most, std::size_t keep) {
  keep = roundUp(keep, kHugePage);
  if (!mapped_ || moveable_ || !spare.mapped_ || &spare == this || spare.resident_ <= keep ||
      spare.usable_ <= keep)
    return 0;
  // From the first huge page past every byte placed (none of them is
  // touched there: the copies in flight write below resident_), as far as
  // the reservation reaches; within the usable part's end, which grows in
  // whole steps past resident_, so no range between stays unusable.
  const std::size_t at = roundUp(resident_, kHugePage);
  // This buffer's count grows by the pages moved and the part of a huge
  // page before them: by no more than `most`, nor than the spare buffer's
  // count falls (the total never grows).
  most = std::min(most, spare.resident_ - keep);
  if (at >= reserved_ || at > usable_ || most <= at - resident_) return 0;
  const std::size_t n = std::min({spare.usable_ - keep, (reserved_ - at) / kHugePage * kHugePage,
                                  (most - (at - resident_)) / kHugePage * kHugePage});
  // A huge page at a time: a move may not span two of the system's
  // mappings, and the buffers' are split at huge-page boundaries (the
  // advice, the steps, earlier moves). Each moved page keeps its place in
  // the page tables: nothing is copied or zeroed. (Moves of whole mappings,
  // found in /proc/self/maps, made a sixth of the calls and took as long:
  // the system flushes the address caches of the process's processors for
  // each huge page it moves, however many a call moves.)
  std::size_t moved = 0;
  while (moved < n) {
    const std::size_t step = std::min(kHugePage, n - moved);
    if (::mremap(spare.base_ + keep + moved, step, step, MREMAP_MAYMOVE | MREMAP_FIXED, base_ + at + moved) ==
        MAP_FAILED)
      break;
    moved += step;
  }
  if (moved == 0) return 0;
  usable_ = std::max(usable_, at + moved);
  setResident(at + moved);
  // What the spare buffer holds past what moved (the rest of its
  // reservation, pages beyond) goes back to the system; with nothing kept
  // it is left empty. Only that rest is unmapped, never the range the pages
  // left: other threads may map memory of their own there at once.
  if (keep + moved < spare.reserved_) ::munmap(spare.base_ + keep + moved, spare.reserved_ - keep - moved);
  spare.setResident(std::min(spare.resident_, keep));
  spare.usable_ = std::min(spare.usable_, keep);
  spare.reserved_ = keep;
  if (keep == 0) {
    spare.base_ = nullptr;
    spare.mapped_ = false;
    spare.moveable_ = true;
  }
  return moved;
}

void RecordBuffer::dropPages() {
  setResident(0);
  release();
  moveable_ = true;
}
