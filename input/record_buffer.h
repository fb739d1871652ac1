// Memory for one template's sequence while it streams in. Its address never
// changes as it grows, so the searches of its first part run while the rest
// is still being read; only the pages written take memory.
#pragma once

#include <cstddef>

class RecordBuffer {
 public:
  // Reserves address space for the largest template (kMaxTemplateFileBytes);
  // throws std::bad_alloc when the system refuses.
  RecordBuffer();
  ~RecordBuffer();
  RecordBuffer(const RecordBuffer&) = delete;
  RecordBuffer& operator=(const RecordBuffer&) = delete;

  char* data() const { return base_; }
  // Makes the first n bytes (at most the reserved size) usable; throws
  // std::bad_alloc when the system refuses the memory.
  void reserve(std::size_t n);
  // The bytes that may hold pages now (the most ever made usable since the
  // pages were last given back).
  std::size_t resident() const { return resident_; }
  // Gives every page back to the system; the buffer stays usable (reads
  // give zeros) up to the size made usable before.
  void dropPages();

 private:
  char* base_ = nullptr;
  std::size_t reserved_ = 0;
  std::size_t usable_ = 0;
  std::size_t resident_ = 0;
};
