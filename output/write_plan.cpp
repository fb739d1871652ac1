#include "output/write_plan.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace atomicwrite {

bool fail(WriteFailure& failure, bool beforeWriting, const std::string& reason, int err) {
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
    out.setTerminal(::isatty(fd) == 1);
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

bool writableDescriptor(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY;
}

// "N" of a name such as /dev/fd/N, or -1.
int descriptorNumber(const std::string& digits) {
  if (digits.empty() || digits.size() > 9) return -1;
  int n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

// The stream that a name such as /dev/stdout or /dev/fd/N stands for: its
// descriptor, or -1 when it is not open for writing; -2 when the path is
// not such a name.
int streamByName(const std::string& path) {
  int fd = -2;
  if (path == "/dev/stdout") fd = STDOUT_FILENO;
  else if (path == "/dev/stderr") fd = STDERR_FILENO;
  else if (path.rfind("/dev/fd/", 0) == 0) fd = descriptorNumber(path.substr(8));
  else if (path.rfind("/proc/self/fd/", 0) == 0) fd = descriptorNumber(path.substr(14));
  else if (path.rfind("/proc/", 0) == 0) {
    const std::string self = "/proc/" + std::to_string(::getpid()) + "/fd/";
    if (path.rfind(self, 0) == 0) fd = descriptorNumber(path.substr(self.size()));
  }
  // Not such a name, also when what follows fd/ is no number.
  if (fd < 0) return -2;
  return writableDescriptor(fd) ? fd : -1;
}

// Standard output or standard error when the file st describes is the one
// it stands on and it is open for writing, or -1.
int streamOnFile(const struct stat& named, PlanMemo* memo) {
  PlanMemo own;
  PlanMemo& m = memo ? *memo : own;
  if (!m.streamsKnown) {
    for (int k = 0; k < 2; ++k) m.streamSeen[k] = ::fstat(STDOUT_FILENO + k, &m.streams[k]) == 0;
    m.streamsKnown = true;
  }
  for (int k = 0; k < 2; ++k) {
    const struct stat& st = m.streams[k];
    if (m.streamSeen[k] && st.st_dev == named.st_dev && st.st_ino == named.st_ino &&
        writableDescriptor(STDOUT_FILENO + k))
      return STDOUT_FILENO + k;
  }
  return -1;
}

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool resolveTarget(const std::string& path, Target& t, WriteFailure& failure) {
  t.path = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(t.path.c_str(), &st) != 0) {
      t.exists = false;
      return true;
    }
    if (!S_ISLNK(st.st_mode)) {
      // Not a link: what lstat saw is what stat would.
      t.exists = true;
      t.st = st;
      return true;
    }
    std::string link(PATH_MAX, '\0');
    const ssize_t n = ::readlink(t.path.c_str(), link.data(), link.size());
    if (n < 0) return fail(failure, true, "its symbolic link cannot be read", errno);
    link.resize(static_cast<std::size_t>(n));
    t.path = link.front() == '/' ? link : folderOf(t.path) + "/" + link;
  }
  return fail(failure, true, "its symbolic links go round in a loop", ELOOP);
}


namespace {
std::string bytesText(unsigned long long n) { return std::to_string(n) + " bytes"; }
}  // namespace

PlanMemo::Folder& PlanMemo::folder(const std::string& path) {
  const auto [at, made] = folders_.try_emplace(path);
  Folder& f = at->second;
  if (!made) return f;
  f.path = path;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) f.statErr = errno;
  else if (!S_ISDIR(st.st_mode)) f.statErr = ENOTDIR;
  if (f.statErr) return f;
  f.nameMax = ::pathconf(path.c_str(), _PC_NAME_MAX);
  if (::access(path.c_str(), W_OK | X_OK) != 0) f.accessErr = errno;
  return f;
}

// Everything that can be checked before a byte is written.
bool planWrite(const std::string& path, std::optional<std::uint64_t> size, Plan& plan,
               WriteFailure& failure, PlanMemo* memo) {
  if (path.empty()) return fail(failure, true, "no file name was given", 0);
  if (path == kStandardOutputPath) {
    plan.kind = Plan::Stream;
    plan.fd = STDOUT_FILENO;
    if (!writableDescriptor(plan.fd))
      return fail(failure, true, "standard output is not open", EBADF);
    return true;
  }
  const int named = streamByName(path);
  if (named >= 0) {
    plan.kind = Plan::Stream;
    plan.fd = named;
    return true;
  }
  Target& target = plan.target;
  if (!resolveTarget(path, target, failure)) return false;
  // Any other name of the file standard output or standard error stands on
  // (not for a name such as /dev/fd/N whose stream is not open for writing).
  if (named == -2 && target.exists) {
    if (const int fd = streamOnFile(target.st, memo); fd >= 0) {
      plan.kind = Plan::Stream;
      plan.fd = fd;
      return true;
    }
  }
  if (target.exists && S_ISDIR(target.st.st_mode)) return fail(failure, true, "it is a folder", 0);
  if (target.path.back() == '/')
    return fail(failure, true, "the name ends in \"/\": it names a folder, not a file", 0);
  if (target.exists && !S_ISREG(target.st.st_mode)) {
    plan.kind = Plan::Device;
    return true;
  }

  PlanMemo own;
  PlanMemo::Folder& folder = (memo ? *memo : own).folder(folderOf(target.path));
  if (folder.statErr) return fail(failure, true, "its folder does not exist", folder.statErr);
  const long nameMax = folder.nameMax;
  if (nameMax > 0 && nameOf(target.path).size() > static_cast<std::size_t>(nameMax))
    return fail(failure, true,
                "the file name is " + std::to_string(nameOf(target.path).size()) +
                    " bytes long, its folder allows " + std::to_string(nameMax),
                ENAMETOOLONG);
  if (target.path.size() >= PATH_MAX) return fail(failure, true, "the path is too long", ENAMETOOLONG);
  // Refused as the shell's ">" refuses it, although the file is replaced,
  // not written into.
  if (target.exists && ::access(target.path.c_str(), W_OK) != 0)
    return fail(failure, true, "the file is read-only", errno);
  if (folder.accessErr)
    return fail(failure, true, "its folder \"" + folder.path + "\" may not be written to",
                folder.accessErr);
  if (size) {
    if (!folder.roomAsked) {
      folder.roomAsked = true;
      struct statvfs fs {};
      if (::statvfs(folder.path.c_str(), &fs) == 0 && fs.f_frsize > 0) {
        folder.room = true;
        folder.unit = fs.f_frsize;
        folder.available = fs.f_bavail;
      }
    }
    if (folder.room) {
      const unsigned long long unit = folder.unit;
      const unsigned long long blocks = (*size + unit - 1) / unit;
      if (blocks > folder.available)
        return fail(failure, true,
                    "it needs " + bytesText(*size) + ", but its file system has only " +
                        bytesText(folder.available * unit) + " free",
                    0);
    }
  }
  plan.kind = Plan::Replace;
  return true;
}

// The pattern of a temporary name beside the target, named after it.
std::string temporaryPattern(const std::string& target) {
  const std::string dir = folderOf(target);
  const std::string base = nameOf(target);
  // The temporary name must fit where the target's name fits: a name near
  // the longest a folder allows keeps only its start.
  constexpr std::size_t kNameMax = 255, kAdded = 1 + 11;  // "." and ".tmp-XXXXXX"
  const std::string stem =
      base.size() + kAdded > kNameMax ? base.substr(0, kNameMax - kAdded) : base;
  return (dir == "/" ? std::string("/") : dir + "/") + "." + stem + ".tmp-XXXXXX";
}

bool createFailure(WriteFailure& failure, const std::string& target, int err) {
  switch (err) {
    case ENOENT:
      return fail(failure, true, "its folder does not exist", err);
    case EACCES:
    case EPERM:
      return fail(failure, true, "its folder \"" + folderOf(target) + "\" may not be written to",
                  err);
    case ENAMETOOLONG:
      return fail(failure, true, "the file name is too long", err);
    default:
      return fail(failure, true, "the file cannot be created", err);
  }
}

// The replaced file's owner, group and mode on the new one (the mode
// without set-user-ID and set-group-ID), or the mode a new file gets.
void takeOverAttributes(int fd, const Target& target) {
  if (target.exists) {
    const uid_t owner = ::geteuid() == 0 ? target.st.st_uid : static_cast<uid_t>(-1);
    // Only root may give a file away; a group the user belongs to may be kept
    // by anyone. A failure leaves the user's own.
    if (owner != static_cast<uid_t>(-1) || target.st.st_gid != ::getegid())
      (void)::fchown(fd, owner, target.st.st_gid);
    ::fchmod(fd, target.st.st_mode & 01777);
    return;
  }
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
}

bool writePlannedInPlace(const Plan& plan, const OutputProducer& produce, WriteFailure& failure) {
  if (plan.kind == Plan::Stream) {
    // Through a duplicate, so that the stream stays open.
    const int fd = ::fcntl(plan.fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return fail(failure, true, "the stream cannot be written", errno);
    return writeInPlace(fd, produce, failure);
  }
  const int fd = ::open(plan.target.path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return fail(failure, true, "the file cannot be opened", errno);
  return writeInPlace(fd, produce, failure);
}

}  // namespace atomicwrite
