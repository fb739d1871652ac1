#include "output/file_set.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <mutex>
#include <set>
#include <string_view>

#include "output/temporary_files.h"
#include "output/write_plan.h"
#include "pipeline/task_pool.h"

using namespace atomicwrite;

namespace {

// ---- deterministic signals for the tests --------------------------------------
//
// TAVO_TEST_SIGNAL_AT="PHASE:K:SIGNAL" raises SIGNAL (a number) at the K-th
// point (from 0) of PHASE: "write" as file K's bytes are being written,
// "flush" before the flush (K 0), "rename" before file K is renamed in.
// The programs' tests use it to stop a run at known points of its folder.
struct TestSignal {
  std::string phase;
  std::size_t at = 0;
  int sig = 0;
};

// Read at each point (a few calls per file), so that a test can set it in
// a child process of its own.
TestSignal testSignal() {
  TestSignal t;
  const char* text = std::getenv("TAVO_TEST_SIGNAL_AT");
  if (!text) return t;
  const std::string_view s(text);
  const std::size_t a = s.find(':'), b = s.rfind(':');
  if (a == std::string_view::npos || b == a) return t;
  t.phase = std::string(s.substr(0, a));
  t.at = std::strtoull(std::string(s.substr(a + 1, b - a - 1)).c_str(), nullptr, 10);
  t.sig = std::atoi(std::string(s.substr(b + 1)).c_str());
  return t;
}

void testPoint(std::string_view phase, std::size_t k) {
  if (!std::getenv("TAVO_TEST_SIGNAL_AT")) return;
  const TestSignal t = testSignal();
  if (t.sig > 0 && k == t.at && phase == t.phase) ::raise(t.sig);
}

// Flushes the file systems the folders are on, each once; the errno of the
// first failure, or 0.
int flushFileSystems(const std::set<std::string>& folders) {
  std::set<dev_t> done;
  for (const std::string& folder : folders) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    struct stat st {};
    int err = ::fstat(fd, &st) == 0 ? 0 : errno;
    if (err == 0 && done.insert(st.st_dev).second && ::syncfs(fd) != 0) err = errno;
    ::close(fd);
    if (err) return err;
  }
  return 0;
}

// Flushes each folder's entries (the renames); the errno of the first
// failure, or 0. A folder that cannot be flushed (some file systems refuse
// it with EINVAL) has nothing to flush.
int flushFolders(const std::set<std::string>& folders) {
  int first = 0;
  for (const std::string& folder : folders) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      if (!first) first = errno;
      continue;
    }
    if (::fsync(fd) != 0 && errno != EINVAL && !first) first = errno;
    ::close(fd);
  }
  return first;
}

// Files renamed per thread at the least: fewer are renamed on one.
constexpr std::size_t kRenamesPerThread = 8;

// Threads that write a set's files at once. Each file's making takes its
// folder's lock, and more threads than this spin on it rather than write
// (100 result files: 2 ms more with 15 threads than with 4 or 8).
constexpr std::size_t kSetWriters = 8;

// The most files held open from their writing to their flush, and the
// share of the process's limit on descriptors they may take.
constexpr std::size_t kMostHeldFiles = 4096;
constexpr rlim_t kHeldShareOfLimit = 4;

std::size_t filesHeldAtMost() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur == RLIM_INFINITY) return kMostHeldFiles;
  return static_cast<std::size_t>(std::min<rlim_t>(kMostHeldFiles, limit.rlim_cur / kHeldShareOfLimit));
}

// Unwritten data beyond this (the system's, less the set's own) makes a
// syncfs cost more than the files' own flushes: it waits for all of it,
// which once took 0.2 to 0.4 s after a 1 GB file was written, against 5 ms
// for the fdatasyncs of 100 files. On a quiet disk a syncfs of files whose
// write-back has begun is the cheaper (1.2 against 3.8 ms for 100 files).
constexpr std::uint64_t kQuietDirtyBytes = 8ull << 20;

// The system's data waiting to be written or being written (Dirty and
// Writeback of /proc/meminfo), or UINT64_MAX when it cannot be read.
std::uint64_t unwrittenBytes() {
  std::ifstream in("/proc/meminfo");
  if (!in) return UINT64_MAX;
  std::uint64_t total = 0;
  int seen = 0;
  std::string key;
  std::uint64_t kb = 0;
  std::string unit;
  while (seen < 2 && in >> key >> kb) {
    std::getline(in, unit);
    if (key == "Dirty:" || key == "Writeback:") {
      total += kb << 10;
      ++seen;
    }
  }
  return seen == 2 ? total : UINT64_MAX;
}

// The descriptors of the files written, until they are flushed; closed
// when the set is left another way.
class HeldFiles {
 public:
  explicit HeldFiles(std::size_t n) : fds_(n, -1) {}
  ~HeldFiles() {
    for (int fd : fds_)
      if (fd >= 0) ::close(fd);
  }
  int& operator[](std::size_t i) { return fds_[i]; }
  std::size_t size() const { return fds_.size(); }
  // Closes every file; the errno of the first failure, or 0.
  int closeAll() {
    int first = 0;
    for (int& fd : fds_) {
      if (fd < 0) continue;
      if (::close(fd) != 0 && errno != EINTR && !first) first = errno;
      fd = -1;
    }
    return first;
  }

 private:
  std::vector<int> fds_;
};

// The files a set replaces, held from their writing to after the renames
// (by O_PATH descriptors: no read permission needed), so that a rename
// only unlinks the old file and does not free it. Freeing a replaced file
// is most of a rename's cost (on ext4 mounted with discard, 0.1 to 0.2 ms a
// file, one after another under the folder's lock: 10 ms of a folder of 100
// results); a held file is freed when its last descriptor closes, which
// freeApart leaves to a child process.
class OldFiles {
 public:
  explicit OldFiles(std::size_t n) : fds_(n, -1) {}
  ~OldFiles() { closeAll(); }
  // Holds the file at path, where there is one (none held past the limit
  // on descriptors: that file is then freed by its rename).
  void hold(std::size_t t, const char* path) { fds_[t] = ::open(path, O_PATH | O_CLOEXEC); }
  void closeAll() {
    for (int& fd : fds_)
      if (fd >= 0) {
        ::close(fd);
        fd = -1;
      }
  }
  // Gives the held files to a child (/bin/cat, reading a pipe, its output
  // on /dev/null) and lets them go here; then closes the pipe, on which the
  // child ends: the last descriptor of each file thus closes in the child,
  // whose end frees the files beside this process's work. (A child that
  // could end before the descriptors here are closed would leave the
  // freeing to those closes.) The pipe closes all the same when this
  // process ends first. Without a child the files are freed here.
  void freeApart() {
    reapChildren();
    bool any = false;
    for (int fd : fds_) any = any || fd >= 0;
    if (!any) return;
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) return closeAll();
    posix_spawn_file_actions_t actions;
    if (::posix_spawn_file_actions_init(&actions) != 0) {
      ::close(pipe[0]);
      ::close(pipe[1]);
      return closeAll();
    }
    bool ready = ::posix_spawn_file_actions_adddup2(&actions, pipe[0], 0) == 0;
    for (int fd = 1; fd < 3 && ready; ++fd)
      ready = ::posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_WRONLY, 0) == 0;
    // Each held file goes to the child as a copy made in the child alone
    // (a dup2 clears close-on-exec on the copy only), so that a program
    // another thread starts meanwhile inherits none of them and cannot keep
    // an old file's space taken while it runs. The copies take numbers
    // above the highest held one, so that no copy lands on a held file yet
    // to be copied (a copy past the child's limit fails the start, and the
    // files are then freed here).
    int next = 3;
    for (int fd : fds_) next = std::max(next, fd + 1);
    for (int fd : fds_)
      if (fd >= 0 && ready) ready = ::posix_spawn_file_actions_adddup2(&actions, fd, next++) == 0;
    // Signals reach the child (the renames hold them off here).
    posix_spawnattr_t attr;
    const bool attrMade = ::posix_spawnattr_init(&attr) == 0;
    if (attrMade) {
      sigset_t none;
      sigemptyset(&none);
      ready = ready && ::posix_spawnattr_setsigmask(&attr, &none) == 0 &&
              ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK) == 0;
    }
    char arg0[] = "cat";
    char* argv[] = {arg0, nullptr};
    char* envp[] = {nullptr};
    pid_t pid = -1;
    if (ready && attrMade && ::posix_spawn(&pid, "/bin/cat", &actions, &attr, argv, envp) == 0) {
      std::lock_guard<std::mutex> lock(childrenMutex());
      children().push_back(pid);
    }
    if (attrMade) ::posix_spawnattr_destroy(&attr);
    ::posix_spawn_file_actions_destroy(&actions);
    closeAll();
    ::close(pipe[0]);
    ::close(pipe[1]);
  }

 private:
  // The children not yet waited for: each call waits for those that ended,
  // so that a long-lived process keeps no dead children.
  static std::vector<pid_t>& children() {
    static std::vector<pid_t> pids;
    return pids;
  }
  static std::mutex& childrenMutex() {
    static std::mutex m;
    return m;
  }
  static void reapChildren() {
    std::lock_guard<std::mutex> lock(childrenMutex());
    std::erase_if(children(), [](pid_t pid) {
      int status = 0;
      const pid_t got = ::waitpid(pid, &status, WNOHANG);
      return got == pid || (got < 0 && errno == ECHILD);
    });
  }

  std::vector<int> fds_;
};

}  // namespace

// The order is what keeps each file old or new after a crash: every new
// file's bytes reach the disk (the flush) before any rename is issued, so a
// name that a rename has moved, once that rename is on the disk, names
// complete bytes; a rename is atomic, so until then the name is the old
// file's. Renaming before the bytes are flushed would let a file system
// that writes its metadata first (delayed allocation) show a new name with
// missing bytes after a crash. The folders are flushed last so that the
// renames are on the disk before the write is reported done. Either flush
// serves: a syncfs returns once every file of the file system written
// before it is on the disk, a file's fdatasync once its bytes and what is
// needed to read them back (its size, its blocks) are; both are awaited in
// full before the first rename. One flush for the whole set, not one after
// another per file, is what makes a folder of many small files cheap, and
// the write-back begun as each file is written leaves that flush little to
// wait for.
bool writeFilesAtomically(std::span<const FileToWrite> files, TaskPool* pool,
                          FileSetFailure& failure, SetFlush flush) {
  failure = FileSetFailure{};
  std::vector<Plan> plans(files.size());
  PlanMemo memo;  // each folder looked at once
  for (std::size_t i = 0; i < files.size(); ++i)
    if (!planWrite(files[i].path, files[i].size, plans[i], failure.failure, &memo)) {
      failure.file = i;
      return false;
    }

  std::vector<std::string> patterns;
  std::vector<std::size_t> replaced;  // the files written under temporary names
  std::set<std::string> folders;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (plans[i].kind != Plan::Replace) continue;
    replaced.push_back(i);
    patterns.push_back(temporaryPattern(plans[i].target.path));
    folders.insert(folderOf(plans[i].target.path));
  }

  // The files stay open from their writing to their flush when each is to
  // be flushed on its own (or may be).
  std::uint64_t setBytes = 0;
  for (std::size_t i : replaced) setBytes += files[i].size.value_or(0);
  const std::size_t heldAtMost = filesHeldAtMost();
  const bool hold = flush != SetFlush::FileSystem && pool && !replaced.empty() &&
                    replaced.size() <= heldAtMost;
  // The old files are held where the set is written on the pool (a run's
  // folder), within the same share of the limit on descriptors.
  const bool holdOld = pool && replaced.size() <= heldAtMost;

  int held = 0;
  {
    TemporarySet set(patterns);
    HeldFiles open(hold ? replaced.size() : 0);
    OldFiles old(holdOld ? replaced.size() : 0);
    std::vector<WriteFailure> failures(files.size());
    std::atomic<bool> failed{false};
    std::atomic<std::size_t> next{0};
    std::exception_ptr thrown;
    std::atomic<bool> threw{false};
    auto writeSome = [&](std::size_t) {
      for (std::size_t i; !failed.load() && (i = next.fetch_add(1)) < files.size();) {
        try {
          const Plan& plan = plans[i];
          if (plan.kind != Plan::Replace) {
            if (!writePlannedInPlace(plan, files[i].produce, failures[i])) failed = true;
            continue;
          }
          // The temporary file's number in the set.
          const std::size_t t = static_cast<std::size_t>(
              std::lower_bound(replaced.begin(), replaced.end(), i) - replaced.begin());
          const int fd = set.create(t);
          if (fd < 0) {
            createFailure(failures[i], plan.target.path, errno);
            failed = true;
            continue;
          }
          takeOverAttributes(fd, plan.target);
          if (holdOld) old.hold(t, plan.target.path.c_str());
          int err = produceInto(fd, [&](OutputSink& out) {
            files[i].produce(out);
            testPoint("write", i);
          }, nullptr);
          // The write-back starts now, while the other files are written:
          // the flush then finds it done or under way. (Only a start: not
          // every file system takes it, and the flush reports the errors.)
          if (err == 0) (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
          if (hold && err == 0) {
            open[t] = fd;
          } else if (::close(fd) != 0 && err == 0 && errno != EINTR) {
            err = errno;
          }
          if (err) {
            fail(failures[i], false, "writing failed", err);
            failed = true;
          }
        } catch (...) {
          if (!threw.exchange(true)) thrown = std::current_exception();
          failed = true;
        }
      }
    };
    const std::size_t workers = pool ? std::min(files.size(), kSetWriters) : 1;
    if (pool && workers > 1) pool->runTasks(workers, writeSome);
    else writeSome(0);
    if (failed.load()) {
      set.removeAll();
      if (thrown) std::rethrow_exception(thrown);
      for (std::size_t i = 0; i < files.size(); ++i)
        if (!failures[i].reason.empty()) {
          failure.file = i;
          failure.failure = failures[i];
          break;
        }
      return false;
    }

    testPoint("flush", 0);
    const bool eachFile =
        hold && (flush == SetFlush::EachFile ||
                 (flush == SetFlush::Chosen && [&] {
                   const std::uint64_t unwritten = unwrittenBytes();
                   return unwritten == UINT64_MAX ||
                          unwritten > setBytes + kQuietDirtyBytes;
                 }()));
    std::size_t flushFailed = 0;  // the file whose flush failed
    int flushErr = 0;
    if (eachFile) {
      // Every file's flush issued at once, one per thread at a time; the
      // pool's end is the one wait for them all.
      std::vector<int> errs(replaced.size(), 0);
      std::atomic<std::size_t> nextFlush{0};
      pool->runTasks(std::min<std::size_t>(replaced.size(), 64), [&](std::size_t) {
        for (std::size_t t; (t = nextFlush.fetch_add(1)) < replaced.size();)
          if (::fdatasync(open[t]) != 0 && errno != EINVAL) errs[t] = errno;
      });
      for (std::size_t t = 0; t < replaced.size() && !flushErr; ++t)
        if (errs[t]) {
          flushErr = errs[t];
          flushFailed = replaced[t];
        }
      if (const int err = open.closeAll(); err && !flushErr) {
        flushErr = err;
        flushFailed = replaced.front();
      }
    } else {
      if (const int err = open.closeAll()) {
        flushErr = err;
      } else {
        flushErr = flushFileSystems(folders);
      }
      flushFailed = replaced.empty() ? 0 : replaced.front();
    }
    if (flushErr) {
      set.removeAll();
      failure.file = flushFailed;
      fail(failure.failure, false, "writing failed", flushErr);
      return false;
    }

    // A signal that is ending the process has begun to remove the files:
    // nothing is renamed, and the process ends with the folder as it was.
    if (!set.startRenames())
      for (;;) ::pause();
    // Renames issued on several threads at once where the old files are
    // not held: a rename over a file then frees the old file's blocks after
    // the folder is unlocked, and those frees (on a disk that discards, the
    // larger part of a rename) overlap. Where they are held, a rename is
    // the folder's entry alone, made under its lock: on one thread (100
    // result files: 2 ms less than on twelve). With one thread they are
    // issued in order, and a rename that fails stops the others; on
    // several, those still to come.
    std::vector<char> done(replaced.size(), 0);
    std::atomic<std::size_t> nextRename{0};
    std::atomic<bool> cut{false};
    std::vector<int> renameErr(replaced.size(), 0);
    auto renameSome = [&](std::size_t) {
      for (std::size_t t; !cut.load() && (t = nextRename.fetch_add(1)) < replaced.size();) {
        const std::size_t i = replaced[t];
        testPoint("rename", i);
        if (::rename(set.path(t), plans[i].target.path.c_str()) != 0) {
          renameErr[t] = errno;
          cut = true;
          break;
        }
        set.renamed(t);
        done[t] = 1;
      }
    };
    const std::size_t renamers =
        pool && !holdOld ? std::min<std::size_t>(replaced.size() / kRenamesPerThread, 16) : 1;
    if (renamers > 1) pool->runTasks(renamers, renameSome);
    else renameSome(0);
    for (std::size_t t = 0; t < replaced.size(); ++t) {
      if (done[t]) failure.renamed.push_back(replaced[t]);
      else if (renameErr[t] && !failure.renamesCut) {
        failure.file = replaced[t];
        fail(failure.failure, false, "the file cannot be replaced", renameErr[t]);
        failure.renamesCut = true;
      }
    }
    if (failure.renamesCut) set.removeAll();
    const int folderErr = flushFolders(folders);
    // The renames are on the disk: what the old files held can go.
    old.freeApart();
    held = set.renamesDone();
    if (!failure.renamesCut && folderErr) {
      failure.file = replaced.front();
      fail(failure.failure, false, "its folder cannot be flushed", folderErr);
      failure.renamesCut = failure.renamed.size() < replaced.size();
    }
  }
  // The signal held during the renames ends the process now, as it would
  // have (its handler is the program's again).
  if (held) ::raise(held);
  if (failure.renamesCut || !failure.failure.reason.empty()) return false;
  failure.renamed.clear();
  return true;
}
