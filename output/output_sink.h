// Where an output's bytes go while they are produced: a buffer that is
// handed on in large blocks (to a file) or kept whole (in a string). A
// formatter writes through it without knowing which.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <algorithm>
#include <string_view>

class OutputSink {
 public:
  // Collects everything in *into.
  explicit OutputSink(std::string* into) : into_(into) {}
  // Only counts the bytes, in *count (to learn an output's exact size
  // before it is written).
  explicit OutputSink(std::uint64_t* count) : count_(count) {}
  // Writes to the open file descriptor in blocks of about a megabyte; the
  // descriptor stays open.
  explicit OutputSink(int fd);
  OutputSink(const OutputSink&) = delete;
  OutputSink& operator=(const OutputSink&) = delete;

  void put(std::string_view s) {
    if (count_) {
      *count_ += s.size();
      return;
    }
    if (err_) return;
    if (drop_) [[unlikely]] {
      const std::size_t n = std::min(drop_, s.size());
      drop_ -= n;
      s.remove_prefix(n);
    }
    std::string& b = into_ ? *into_ : buf_;
    b.append(s.data(), s.size());
    if (!into_ && buf_.size() >= kFlushAt) flush();
  }
  void putInt(long long v) {
    if (count_) {
      countInt(v);
      return;
    }
    writeInt(v);
  }
  // printf("%.Nf") in the C locale, whatever locale the process runs in.
  void putFixed(double v, int decimals) {
    if (count_ && decimals > 0 && v >= 0.0 && v < 9.0 && !std::signbit(v)) {
      // One digit before the point, also when the decimals round up.
      *count_ += 2 + static_cast<std::uint64_t>(decimals);
      return;
    }
    writeFixed(v, decimals);
  }
  // Text taken from the user's files (template names, their bases): as it
  // stands, or with control characters escaped when the output goes to a
  // terminal, where they would move the cursor or change its colours.
  void putText(std::string_view s) {
    if (terminal_) putEscaped(s);
    else put(s);
  }
  void setTerminal(bool terminal) { terminal_ = terminal; }
  bool terminal() const { return terminal_; }
  // The next bytes put, up to this many, are dropped (a beginning that was
  // written already). Not for a counting sink.
  void dropNext(std::size_t bytes) { drop_ = bytes; }

  // True when the sink only counts.
  bool counting() const { return count_ != nullptr; }

  // Writes out what is buffered; false once a write has failed.
  bool flush();
  // The errno of the first failed write, or 0. After a failure, further
  // output is dropped, so a producer may go on or stop early as it likes.
  int error() const { return err_; }

 private:
  void countInt(long long v) {
    // Only the width: a sign and the digits.
    unsigned long long u = v < 0 ? 0ull - static_cast<unsigned long long>(v) : v;
    std::uint64_t width = v < 0 ? 2 : 1;
    while (u >= 10) u /= 10, ++width;
    *count_ += width;
  }
  void writeInt(long long v);
  void putEscaped(std::string_view s);
  void writeFixed(double v, int decimals);

  static constexpr std::size_t kFlushAt = 1 << 20;
  static constexpr std::size_t kFirstBuffer = 64 << 10;
  std::string* into_ = nullptr;
  std::uint64_t* count_ = nullptr;
  int fd_ = -1;
  std::string buf_;
  std::size_t drop_ = 0;
  int err_ = 0;
  bool terminal_ = false;
};
