/*
 * Reads bytes in order from a descriptor, a memory buffer, or a prefix followed by another source.
 * The public read() keeps the ended and failed states and leaves the fetching to each source's
 * readSome, which may return fewer bytes than asked. readUpTo and readAll therefore loop over
 * read() until it returns 0, which stands for both the end and a failure; failed() tells them
 * apart.
 */
#include "input/byte_source.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

std::size_t ByteSource::read(char* buf, std::size_t n) {
  if (n == 0 || ended_ || failed()) return 0;
  const std::size_t got = readSome(buf, n);
  if (got == 0) ended_ = true;
  return got;
}

std::size_t ByteSource::fail(std::string reason) {
  // failed() tests for a non-empty reason, so an empty one would make the failure look like a
  // normal end.
  reason_ = reason.empty() ? std::string("reading failed") : std::move(reason);
  ended_ = true;
  return 0;
}

namespace {

class FileSource : public ByteSource {
 public:
  FileSource(int fd, std::string name) : ByteSource(std::move(name)), fd_(fd) {}

 protected:
  std::size_t readSome(char* buf, std::size_t n) override {
    for (;;) {
      const ssize_t got = ::read(fd_, buf, std::min<std::size_t>(n, SSIZE_MAX));
      if (got >= 0) return static_cast<std::size_t>(got);
      // A signal interrupted the call before any byte arrived, so it is repeated.
      if (errno == EINTR) continue;
      return fail(std::string("reading failed (") + std::strerror(errno) + ")");
    }
  }

 private:
  int fd_;
};

class MemorySource : public ByteSource {
 public:
  MemorySource(std::string_view bytes, std::string name)
      : ByteSource(std::move(name)), bytes_(bytes) {}

 protected:
  std::size_t readSome(char* buf, std::size_t n) override {
    n = std::min(n, bytes_.size());
    std::memcpy(buf, bytes_.data(), n);
    bytes_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view bytes_;
};

class PrefixedSource : public ByteSource {
 public:
  // The name is taken from rest while it still owns its source: the base is initialised before
  // rest_ moves it away.
  PrefixedSource(std::string first, std::unique_ptr<ByteSource> rest)
      : ByteSource(rest->name()), first_(std::move(first)), rest_(std::move(rest)) {}

 protected:
  std::size_t readSome(char* buf, std::size_t n) override {
    if (at_ < first_.size()) {
      n = std::min(n, first_.size() - at_);
      std::memcpy(buf, first_.data() + at_, n);
      at_ += n;
      // Frees the used-up prefix; with at_ and the size both 0, later reads go to rest_.
      if (at_ == first_.size()) std::string().swap(first_), at_ = 0;
      return n;
    }
    const std::size_t got = rest_->read(buf, n);
    // Callers see only this source, so the inner failure is copied to it.
    return got == 0 && rest_->failed() ? fail(rest_->reason()) : got;
  }

 private:
  std::string first_;
  std::size_t at_ = 0;
  std::unique_ptr<ByteSource> rest_;
};

// Grows the buffer to exactly `capacity` bytes, keeping the first `used`.
// (std::string::resize may allocate up to twice what is asked; a fresh
// string's reserve allocates what is asked.)
void growTo(std::string& out, std::size_t used, std::size_t capacity) {
  std::string bigger;
  bigger.reserve(capacity);
  bigger.append(out.data(), used);
  bigger.resize(capacity);
  out.swap(bigger);
}

}  // namespace

std::unique_ptr<ByteSource> fileSource(int fd, std::string name) {
  return std::make_unique<FileSource>(fd, std::move(name));
}

std::unique_ptr<ByteSource> memorySource(std::string_view bytes, std::string name) {
  return std::make_unique<MemorySource>(bytes, std::move(name));
}

std::unique_ptr<ByteSource> prefixedSource(std::string first, std::unique_ptr<ByteSource> rest) {
  return std::make_unique<PrefixedSource>(std::move(first), std::move(rest));
}

std::size_t readUpTo(ByteSource& source, std::size_t n, std::string& out) {
  out.resize(n);
  std::size_t len = 0;
  while (len < n) {
    const std::size_t got = source.read(out.data() + len, n - len);
    if (got == 0) break;
    len += got;
  }
  out.resize(len);
  return len;
}

bool readAll(ByteSource& source, std::uint64_t limit, std::string& out, bool& tooLarge) {
  tooLarge = false;
  // Only sizes below the limit are accepted, so the buffer never needs to
  // hold more than `limit` bytes: once it is full, the data is too large.
  const std::size_t cap = static_cast<std::size_t>(std::min<std::uint64_t>(limit, SIZE_MAX));
  auto refuse = [&out] {
    out.clear();
    out.shrink_to_fit();
    return false;
  };
  if (out.size() > cap) out.resize(cap);
  if (out.empty()) growTo(out, 0, std::min<std::size_t>(cap, 64u << 10));
  std::size_t len = 0;
  for (;;) {
    // A full buffer must grow before the next read: asking for 0 bytes returns 0, which would pass
    // for the end of the data.
    if (len == out.size()) {
      if (len >= cap) {
        tooLarge = true;
        return refuse();
      }
      // Doubles up to the cap: with a limit of 100000 and an empty out, the room goes from 65536
      // to 100000, not 131072, and filling that is refused as too large.
      growTo(out, len, std::min<std::size_t>(cap, 2 * len));
    }
    const std::size_t got = source.read(out.data() + len, out.size() - len);
    if (got == 0) break;
    len += got;
  }
  if (source.failed()) return refuse();
  if (len >= cap) {
    tooLarge = true;
    return refuse();
  }
  out.resize(len);
  return true;
}
