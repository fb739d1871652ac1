#include "output/atomic_write.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

std::string WriteFailure::text() const {
  return err ? reason + " (" + std::strerror(err) + ")" : reason;
}

namespace {

bool fail(WriteFailure& failure, bool beforeWriting, const std::string& reason, int err) {
  failure.beforeWriting = beforeWriting;
  failure.reason = reason;
  failure.err = err;
  return false;
}

// ---- temporary files removed when a signal ends the process ----------------

// The signals whose default action ends the process and that a handler can
// catch.
constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM, SIGPIPE,   SIGALRM,
                                  SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF};

// The temporary files being written, readable from a signal handler: a
// slot's path is complete before the slot is marked live.
struct LiveTemporary {
  std::atomic<bool> taken{false};
  std::atomic<bool> live{false};
  char path[PATH_MAX];
};
constexpr int kLiveSlots = 32;
LiveTemporary gLive[kLiveSlots];

std::mutex gHandlersMutex;
int gLiveCount = 0;  // under gHandlersMutex
struct sigaction gPrevious[NSIG];
std::atomic<bool> gInstalled[NSIG];

extern "C" void removeTemporariesOnSignal(int sig, siginfo_t* info, void* context) {
  const int savedErrno = errno;
  const struct sigaction& previous = gPrevious[sig];
  if (previous.sa_flags & SA_SIGINFO) {
    // The program's own handler decides what happens; the write goes on
    // when it returns.
    if (previous.sa_sigaction) previous.sa_sigaction(sig, info, context);
  } else if (previous.sa_handler == SIG_DFL) {
    for (LiveTemporary& t : gLive)
      if (t.live.load(std::memory_order_acquire)) ::unlink(t.path);
    // The default action, once this handler returns and the signal is
    // unblocked.
    ::sigaction(sig, &previous, nullptr);
    ::raise(sig);
  } else if (previous.sa_handler != SIG_IGN) {
    previous.sa_handler(sig);
  }
  errno = savedErrno;
}

bool isOurs(const struct sigaction& a) {
  return (a.sa_flags & SA_SIGINFO) && a.sa_sigaction == removeTemporariesOnSignal;
}

void installHandlers() {
  struct sigaction ours {};
  ours.sa_sigaction = removeTemporariesOnSignal;
  ours.sa_flags = SA_SIGINFO | SA_RESTART;
  sigfillset(&ours.sa_mask);
  for (int sig : kEndingSignals) {
    struct sigaction now {};
    ::sigaction(sig, nullptr, &now);
    // An ignored signal (nohup) stays ignored: it ends nothing.
    if (!(now.sa_flags & SA_SIGINFO) && now.sa_handler == SIG_IGN) continue;
    if (isOurs(now)) continue;
    gPrevious[sig] = now;
    gInstalled[sig].store(true);
    ::sigaction(sig, &ours, nullptr);
  }
}

void restoreHandlers() {
  for (int sig : kEndingSignals) {
    if (!gInstalled[sig].exchange(false)) continue;
    struct sigaction now {};
    ::sigaction(sig, nullptr, &now);
    // A handler the program set meanwhile stays.
    if (isOurs(now)) ::sigaction(sig, &gPrevious[sig], nullptr);
  }
}

// A temporary file removed by the handlers above while it is registered.
// The name is registered before the file is made: mkostemp fills in the
// name in the registered buffer and only then creates the file, so a signal
// taken on any thread at any moment knows what to remove.
class RegisteredTemporary {
 public:
  // pattern: the name with its trailing "XXXXXX".
  explicit RegisteredTemporary(const std::string& pattern) : path_(pattern) {
    if (pattern.size() >= PATH_MAX) return;
    for (int i = 0; i < kLiveSlots; ++i) {
      bool expected = false;
      if (gLive[i].taken.compare_exchange_strong(expected, true)) {
        slot_ = i;
        break;
      }
    }
    if (slot_ < 0) return;
    std::memcpy(gLive[slot_].path, pattern.c_str(), pattern.size() + 1);
    {
      std::lock_guard<std::mutex> lock(gHandlersMutex);
      if (gLiveCount++ == 0) installHandlers();
    }
    gLive[slot_].live.store(true, std::memory_order_release);
  }
  ~RegisteredTemporary() {
    if (slot_ < 0) return;
    gLive[slot_].live.store(false, std::memory_order_release);
    {
      std::lock_guard<std::mutex> lock(gHandlersMutex);
      if (--gLiveCount == 0) restoreHandlers();
    }
    gLive[slot_].taken.store(false);
  }
  RegisteredTemporary(const RegisteredTemporary&) = delete;
  RegisteredTemporary& operator=(const RegisteredTemporary&) = delete;

  // Creates the file under a fresh name; its descriptor, or -1 with errno.
  int create() {
    char* name = slot_ >= 0 ? gLive[slot_].path : path_.data();
    const int fd = ::mkostemp(name, O_CLOEXEC);
    const int err = errno;
    if (slot_ >= 0) path_ = name;
    errno = err;
    return fd;
  }
  const std::string& path() const { return path_; }

 private:
  int slot_ = -1;
  std::string path_;
};

// ---- writing -----------------------------------------------------------------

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

// The stream the process has open for writing that path names, or -1.
int streamNamed(const std::string& path) {
  int fd = -1;
  const std::string self = "/proc/" + std::to_string(::getpid()) + "/fd/";
  if (path == "/dev/stdout") fd = STDOUT_FILENO;
  else if (path == "/dev/stderr") fd = STDERR_FILENO;
  else if (path.rfind("/dev/fd/", 0) == 0) fd = descriptorNumber(path.substr(8));
  else if (path.rfind("/proc/self/fd/", 0) == 0) fd = descriptorNumber(path.substr(14));
  else if (path.rfind(self, 0) == 0) fd = descriptorNumber(path.substr(self.size()));
  if (fd >= 0) return writableDescriptor(fd) ? fd : -1;
  // Any other name of the file standard output or standard error stands on.
  struct stat named {};
  if (::stat(path.c_str(), &named) != 0) return -1;
  for (int candidate : {STDOUT_FILENO, STDERR_FILENO}) {
    struct stat st {};
    if (::fstat(candidate, &st) == 0 && st.st_dev == named.st_dev && st.st_ino == named.st_ino &&
        writableDescriptor(candidate))
      return candidate;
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

// What a path names once its symbolic links are followed, also a link that
// points to no file yet (its target is then created, as the shell's ">"
// does).
struct Target {
  std::string path;     // the file to replace or create
  bool exists = false;  // and st describes it
  struct stat st {};
};

bool resolveTarget(const std::string& path, Target& t, WriteFailure& failure) {
  t.path = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(t.path.c_str(), &st) != 0) {
      t.exists = false;
      return true;
    }
    if (!S_ISLNK(st.st_mode)) {
      t.exists = ::stat(t.path.c_str(), &t.st) == 0;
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

// How a path is written.
struct Plan {
  enum Kind { Stream, Device, Replace } kind = Replace;
  int fd = -1;  // Stream: the descriptor to write through (a duplicate of it)
  Target target;
};

std::string bytesText(unsigned long long n) { return std::to_string(n) + " bytes"; }

// Everything that can be checked before a byte is written.
bool planWrite(const std::string& path, std::optional<std::uint64_t> size, Plan& plan,
               WriteFailure& failure) {
  if (path.empty()) return fail(failure, true, "no file name was given", 0);
  if (path == kStandardOutputPath) {
    plan.kind = Plan::Stream;
    plan.fd = STDOUT_FILENO;
    if (!writableDescriptor(plan.fd))
      return fail(failure, true, "standard output is not open", EBADF);
    return true;
  }
  if (const int fd = streamNamed(path); fd >= 0) {
    plan.kind = Plan::Stream;
    plan.fd = fd;
    return true;
  }
  Target& target = plan.target;
  if (!resolveTarget(path, target, failure)) return false;
  if (target.exists && S_ISDIR(target.st.st_mode)) return fail(failure, true, "it is a folder", 0);
  if (target.path.back() == '/')
    return fail(failure, true, "the name ends in \"/\": it names a folder, not a file", 0);
  if (target.exists && !S_ISREG(target.st.st_mode)) {
    plan.kind = Plan::Device;
    return true;
  }

  const std::string folder = folderOf(target.path);
  struct stat folderStat {};
  if (::stat(folder.c_str(), &folderStat) != 0)
    return fail(failure, true, "its folder does not exist", errno);
  if (!S_ISDIR(folderStat.st_mode)) return fail(failure, true, "its folder does not exist", ENOTDIR);
  const long nameMax = ::pathconf(folder.c_str(), _PC_NAME_MAX);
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
  if (::access(folder.c_str(), W_OK | X_OK) != 0)
    return fail(failure, true, "its folder \"" + folder + "\" may not be written to", errno);
  if (size) {
    struct statvfs fs {};
    if (::statvfs(folder.c_str(), &fs) == 0 && fs.f_frsize > 0) {
      const unsigned long long unit = fs.f_frsize;
      const unsigned long long blocks = (*size + unit - 1) / unit;
      if (blocks > fs.f_bavail)
        return fail(failure, true,
                    "it needs " + bytesText(*size) + ", but its file system has only " +
                        bytesText(static_cast<unsigned long long>(fs.f_bavail) * unit) + " free",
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

}  // namespace

bool checkOutputPath(const std::string& path, WriteFailure& failure,
                     std::optional<std::uint64_t> size) {
  Plan plan;
  return planWrite(path, size, plan, failure);
}

bool writeFileAtomically(const std::string& path, const OutputProducer& produce,
                         WriteFailure& failure, std::optional<std::uint64_t> size) {
  Plan plan;
  if (!planWrite(path, size, plan, failure)) return false;
  if (plan.kind == Plan::Stream) {
    // Through a duplicate, so that the stream stays open.
    const int fd = ::fcntl(plan.fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return fail(failure, true, "the stream cannot be written", errno);
    return writeInPlace(fd, produce, failure);
  }
  const Target& target = plan.target;
  if (plan.kind == Plan::Device) {
    const int fd = ::open(target.path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return fail(failure, true, "the file cannot be opened", errno);
    return writeInPlace(fd, produce, failure);
  }

  RegisteredTemporary tmp(temporaryPattern(target.path));
  const int fd = tmp.create();
  if (fd < 0) return createFailure(failure, target.path, errno);
  takeOverAttributes(fd, target);

  int err = produceInto(fd, produce, tmp.path().c_str());
  if (err == 0 && ::fsync(fd) != 0 && errno != EINVAL) err = errno;
  if (::close(fd) != 0 && err == 0 && errno != EINTR) err = errno;
  if (err) {
    ::unlink(tmp.path().c_str());
    return fail(failure, false, "writing failed", err);
  }
  if (::rename(tmp.path().c_str(), target.path.c_str()) != 0) {
    err = errno;
    ::unlink(tmp.path().c_str());
    return fail(failure, false, "the file cannot be replaced", err);
  }
  return true;
}
