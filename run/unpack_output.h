// The output buffer of a decompressor: it grows as the data comes, never
// past a limit, so that data which decompresses to the limit or more is
// refused without holding more than the limit. Any decompressor of template
// files writes through one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class UnpackOutput {
 public:
  // Fills out (emptied first). sizeGuess is a first guess of the size (0:
  // none); the buffer grows as needed.
  UnpackOutput(std::string& out, std::uint64_t limit, std::uint64_t sizeGuess);

  // Where the next decompressed bytes go, and how many fit there.
  char* room() { return out_.data() + used_; }
  std::size_t roomSize() const { return capacity_ - used_; }
  // n bytes were written at room().
  void wrote(std::size_t n) { used_ += n; }

  // Makes room when the buffer is full. False once it holds the limit: the
  // data is too large (what says so, and the output is emptied).
  bool makeRoom(std::string& what);
  // The output is complete: out holds exactly the bytes written. False when
  // they reach the limit.
  bool finish(std::string& what);
  // Ends in failure: the output is emptied and what set to the reason.
  bool fail(std::string& what, std::string reason);

 private:
  std::string& out_;
  std::size_t cap_;
  std::size_t capacity_;
  std::size_t used_ = 0;
};
