#include "gel/result_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <streambuf>

namespace {

// Reads a file descriptor it owns, in blocks.
class FdBuffer : public std::streambuf {
 public:
  FdBuffer(int fd, char first, bool haveFirst) : fd_(fd) {
    buf_[0] = first;
    setg(buf_, buf_, buf_ + (haveFirst ? 1 : 0));
  }
  ~FdBuffer() override { ::close(fd_); }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    ssize_t got;
    do got = ::read(fd_, buf_, sizeof buf_);
    while (got < 0 && errno == EINTR);
    if (got <= 0) return traits_type::eof();
    setg(buf_, buf_, buf_ + got);
    return traits_type::to_int_type(*gptr());
  }

 private:
  int fd_;
  char buf_[64 << 10];
};

class FdStream : public std::istream {
 public:
  FdStream(int fd, char first, bool haveFirst)
      : std::istream(nullptr), buffer_(fd, first, haveFirst) {
    rdbuf(&buffer_);
  }

 private:
  FdBuffer buffer_;
};

}  // namespace

std::unique_ptr<std::istream> openResultFile(const std::string& path, ResultOpen& status) {
  status = ResultOpen::Failed;
  // Without O_NONBLOCK, opening a named pipe waits until a writer opens it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  char first = 0;
  bool haveFirst = false;
  if (S_ISFIFO(st.st_mode)) {
    // Without waiting: a byte is data, EAGAIN a writer that has not yet
    // written, and the end of the file a pipe that no one writes to.
    ssize_t got;
    do got = ::read(fd, &first, 1);
    while (got < 0 && errno == EINTR);
    if (got == 0) {
      ::close(fd);
      status = ResultOpen::NoWriter;
      return nullptr;
    }
    if (got < 0 && errno != EAGAIN) {
      ::close(fd);
      return nullptr;
    }
    haveFirst = got == 1;
  }
  // From here on reads wait for the data, as for any file.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return nullptr;
  }
  status = ResultOpen::Opened;
  return std::make_unique<FdStream>(fd, first, haveFirst);
}
