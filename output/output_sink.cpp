#include "output/output_sink.h"

#include "output/text_escape.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>

// The buffer starts below the allocator's threshold for mapping blocks of
// their own and grows as the file does: a folder's small files were each a
// fresh mapping of a whole megabyte, and its unmapping a flush of every
// thread's address translations (a fifth of a panel's writing, on a guest).
OutputSink::OutputSink(int fd) : fd_(fd) { buf_.reserve(kFirstBuffer); }

void OutputSink::writeInt(long long v) {
  char tmp[32];
  auto r = std::to_chars(tmp, tmp + sizeof tmp, v);
  put(std::string_view(tmp, static_cast<std::size_t>(r.ptr - tmp)));
}

void OutputSink::writeFixed(double v, int decimals) {
  char tmp[400];
  auto r = std::to_chars(tmp, tmp + sizeof tmp, v, std::chars_format::fixed, decimals);
  if (r.ec == std::errc()) put(std::string_view(tmp, static_cast<std::size_t>(r.ptr - tmp)));
}

void OutputSink::putEscaped(std::string_view s) { put(escapeControls(s)); }

bool OutputSink::flush() {
  if (into_ || count_ || err_) return err_ == 0;
  const char* p = buf_.data();
  std::size_t left = buf_.size();
  while (left > 0) {
    const ssize_t n = ::write(fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      err_ = errno;
      break;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  buf_.clear();
  return err_ == 0;
}
