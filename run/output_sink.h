// Where an output's bytes go while they are produced: a buffer that is
// handed on in large blocks (to a file) or kept whole (in a string). A
// formatter writes through it without knowing which.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

class OutputSink {
 public:
  // Collects everything in *into.
  explicit OutputSink(std::string* into) : into_(into) {}
  // Writes to the open file descriptor in blocks of about a megabyte; the
  // descriptor stays open.
  explicit OutputSink(int fd);
  OutputSink(const OutputSink&) = delete;
  OutputSink& operator=(const OutputSink&) = delete;

  void put(std::string_view s) {
    if (err_) return;
    std::string& b = into_ ? *into_ : buf_;
    b.append(s.data(), s.size());
    if (!into_ && buf_.size() >= kFlushAt) flush();
  }
  void putInt(long long v);
  // printf("%.Nf") in the C locale, whatever locale the process runs in.
  void putFixed(double v, int decimals);

  // Writes out what is buffered; false once a write has failed.
  bool flush();
  // The errno of the first failed write, or 0. After a failure, further
  // output is dropped, so a producer may go on or stop early as it likes.
  int error() const { return err_; }

 private:
  static constexpr std::size_t kFlushAt = 1 << 20;
  std::string* into_ = nullptr;
  int fd_ = -1;
  std::string buf_;
  int err_ = 0;
};
