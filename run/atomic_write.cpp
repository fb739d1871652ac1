#include "run/atomic_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

std::string WriteFailure::text() const {
  return err ? reason + " (" + std::strerror(err) + ")" : reason;
}

namespace {

bool fail(WriteFailure& failure, bool beforeWriting, const char* reason, int err) {
  failure.beforeWriting = beforeWriting;
  failure.reason = reason;
  failure.err = err;
  return false;
}

// Runs the producer into fd; the errno of the first failed write, or 0.
// If the producer throws, fd is closed (and the file it names, when given,
// removed) before the exception goes on.
int produceInto(int fd, const OutputProducer& produce, const char* removeOnThrow) {
  try {
    OutputSink out(fd);
    produce(out);
    out.flush();
    return out.error();
  } catch (...) {
    ::close(fd);
    if (removeOnThrow) ::unlink(removeOnThrow);
    throw;
  }
}

// Produces straight into fd (a device, a pipe, standard output) and closes it.
bool writeInPlace(int fd, const OutputProducer& produce, WriteFailure& failure) {
  int err = produceInto(fd, produce, nullptr);
  if (::close(fd) != 0 && err == 0 && errno != EINTR) err = errno;
  if (err) return fail(failure, false, "writing failed", err);
  return true;
}

// What a path names once a symbolic link is followed.
struct Target {
  std::string path;     // the file to replace
  bool exists = false;  // and st describes it
  struct stat st {};
};

Target resolveTarget(const std::string& path) {
  Target t;
  t.path = path;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    // Replace what the link points to, not the link itself.
    if (char* real = ::realpath(path.c_str(), nullptr)) {
      t.path = real;
      std::free(real);
    }
  }
  t.exists = ::stat(t.path.c_str(), &t.st) == 0;
  return t;
}

// A new file beside the target, named after it; fd < 0 on failure.
struct Temporary {
  std::string path;
  int fd = -1;
};

Temporary createBeside(const std::string& target) {
  const std::size_t slash = target.find_last_of('/');
  const std::string dir =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  // The temporary name must fit where the target's name fits: a name near
  // the longest a folder allows keeps only its start.
  constexpr std::size_t kNameMax = 255, kAdded = 1 + 11;  // "." and ".tmp-XXXXXX"
  const std::string stem =
      base.size() + kAdded > kNameMax ? base.substr(0, kNameMax - kAdded) : base;
  Temporary t;
  t.path = (dir == "/" ? std::string("/") : dir + "/") + "." + stem + ".tmp-XXXXXX";
  t.fd = ::mkstemp(t.path.data());
  return t;
}

}  // namespace

bool writeFileAtomically(const std::string& path, const OutputProducer& produce,
                         WriteFailure& failure) {
  if (path.empty()) return fail(failure, true, "no file name was given", 0);
  if (path == kStandardOutputPath) {
    // Through a duplicate, so that fd 1 stays open.
    const int fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return fail(failure, true, "standard output is not open", errno);
    return writeInPlace(fd, produce, failure);
  }

  const Target target = resolveTarget(path);
  if (target.exists && S_ISDIR(target.st.st_mode)) return fail(failure, true, "it is a folder", 0);
  if (target.exists && !S_ISREG(target.st.st_mode)) {
    const int fd = ::open(target.path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return fail(failure, true, "the file cannot be opened", errno);
    return writeInPlace(fd, produce, failure);
  }

  const Temporary tmp = createBeside(target.path);
  if (tmp.fd < 0) {
    const int err = errno;
    return fail(failure, true,
                err == ENOENT ? "its folder does not exist" : "the file cannot be created", err);
  }
  // mkstemp makes the file private; give it the mode of the file it
  // replaces, or the one a newly created file gets.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(tmp.fd, target.exists ? (target.st.st_mode & 07777) : (0666 & ~mask));

  int err = produceInto(tmp.fd, produce, tmp.path.c_str());
  if (err == 0 && ::fsync(tmp.fd) != 0 && errno != EINVAL) err = errno;
  if (::close(tmp.fd) != 0 && err == 0 && errno != EINTR) err = errno;
  if (err) {
    ::unlink(tmp.path.c_str());
    return fail(failure, false, "writing failed", err);
  }
  if (::rename(tmp.path.c_str(), target.path.c_str()) != 0) {
    err = errno;
    ::unlink(tmp.path.c_str());
    return fail(failure, false, "the file cannot be replaced", err);
  }
  return true;
}
