// Memory for one template's sequence while it streams in. A record whose
// end is known when its first bytes are placed (one that ends within the
// piece of text it starts in) takes exactly its bytes from the heap. One
// that may grow takes address space for the most it can become, within
// what the process's address-space limit leaves; its address never changes
// as it grows, so the searches of its first part run while the rest is
// still being read, and only the pages written take memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The bytes the buffers of a run hold, counted as they change, so that a
// run with many records does not add them up again and again.
struct BufferTally {
  std::uint64_t resident = 0;  // of every buffer
  std::uint64_t largest = 0;   // the most bytes one record has taken
};

class RecordBuffer {
 public:
  // No memory and no address space until the first reserve().
  explicit RecordBuffer(BufferTally* tally = nullptr) : tally_(tally) {}
  ~RecordBuffer();
  RecordBuffer(const RecordBuffer&) = delete;
  RecordBuffer& operator=(const RecordBuffer&) = delete;

  // A new record begins in the buffer: nothing refers to its bytes, so its
  // first reserve() may move them.
  void startRecord() { moveable_ = true; }

  char* data() const { return base_; }
  // Makes the first n bytes usable, of a record that can become at most
  // `most` bytes (n when its end is known). The first call after
  // startRecord() prepares the buffer (exactly n bytes when n == most,
  // otherwise address space for `most`, as far as the address-space limit
  // allows); later calls never move the bytes. Throws std::bad_alloc when
  // the memory or the address space is refused, or a later call asks for
  // more than the first prepared.
  void reserve(std::size_t n, std::size_t most);
  void reserve(std::size_t n) { reserve(n, n); }
  // The record's bytes are final at n: where the address space is limited,
  // the address space beyond them is given back.
  void finish(std::size_t n);
  // The bytes that may hold pages now.
  std::size_t resident() const { return resident_; }
  // True when the buffer keeps address space that later records can grow
  // in (its pages are worth keeping for them).
  bool growable() const { return mapped_; }
  // Gives every page and all address space back to the system.
  void dropPages();
  // Moves the pages of `spare` past its first `keep` bytes (0: all of them;
  // a buffer whose record is done, or one whose record ended at `keep`) in
  // after the bytes this growing record has placed, where its next bytes
  // go, without copying: the system's page tables are moved, so the record
  // grows into pages already in place instead of fresh ones (each of which
  // the system zeroes on first touch: a third of a run over a genome of
  // large records went there). Only between buffers that grow. This
  // buffer's resident() grows by no more than `most` nor than spare's falls
  // (pages move a whole huge page at a time, to the first huge-page
  // boundary past this record's bytes); what spare holds past `keep` and
  // did not move goes back to the system (with keep 0 spare is left
  // empty). Returns the bytes moved (0 when none could be).
  std::size_t adoptPages(RecordBuffer& spare, std::size_t most = SIZE_MAX, std::size_t keep = 0);

 private:
  void setResident(std::size_t n);
  // The tally's largest is of the records' bytes, not of the pages a buffer
  // holds for the records after them.
  void noteRecordBytes(std::size_t n);
  void release();
  bool growInPlace(std::size_t reserved);

  BufferTally* tally_;
  char* base_ = nullptr;
  bool mapped_ = false;     // address space from mmap; otherwise a heap block
  bool moveable_ = true;
  std::size_t reserved_ = 0;  // address space (mapped) or the block's size
  std::size_t usable_ = 0;    // mapped: readable and writable
  std::size_t resident_ = 0;
};

// The address space the process may still take under its soft
// RLIMIT_AS, in bytes (SIZE_MAX without a limit).
std::size_t addressSpaceLeft();

// Whether a virtio balloon device under driverFolder (the system's is
// /sys/bus/virtio/drivers/virtio_balloon) reports the guest's free memory
// to its host, which then takes it back: there a fresh huge page costs the
// host's faults on each of its small pages, and buffers take small pages.
bool balloonReportsFreePages(const std::string& driverFolder);
