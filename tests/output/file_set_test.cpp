// writeFilesAtomically: a set of files is all new or all as it was, after a
// failure or a signal at any point before the renames; a signal during the
// renames waits for them; renames cut short say which files are new.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "output/file_set.h"
#include "pipeline/task_pool.h"
#include "tests/support/test_files.h"

namespace {

using testfiles::slurp;
using testfiles::spit;
namespace fs = std::filesystem;

constexpr std::size_t kFiles = 300;

// Each way of flushing the set, named for the traces.
constexpr std::pair<SetFlush, const char*> kFlushes[] = {
    {SetFlush::Chosen, "chosen"}, {SetFlush::FileSystem, "syncfs"}, {SetFlush::EachFile, "each file"}};

int inChild(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

class FileSet : public testfiles::ScratchDir {
 protected:
  void SetUp() override {
    ScratchDir::SetUp();
    for (std::size_t i = 0; i < kFiles; ++i) spit(pathOf(i), "old " + std::to_string(i));
  }
  fs::path pathOf(std::size_t i) const { return dir / ("f" + std::to_string(i) + ".txt"); }
  std::string newBytes(std::size_t i) const {
    return "new " + std::to_string(i) + std::string(100 + i, 'x');
  }
  // The set, each producer calling during(i) before its last bytes.
  std::vector<FileToWrite> files(const std::function<void(std::size_t)>& during = {}) const {
    std::vector<FileToWrite> set;
    for (std::size_t i = 0; i < kFiles; ++i)
      set.push_back({pathOf(i).string(),
                     [this, i, during](OutputSink& out) {
                       const std::string bytes = newBytes(i);
                       out.put(bytes.substr(0, 4));
                       if (during) during(i);
                       out.put(bytes.substr(4));
                     },
                     std::nullopt});
    return set;
  }
  // How many files are new and how many old; the test fails on any other.
  std::pair<std::size_t, std::size_t> newAndOld() const {
    std::size_t fresh = 0, old = 0;
    for (std::size_t i = 0; i < kFiles; ++i) {
      const std::string bytes = slurp(pathOf(i));
      if (bytes == newBytes(i)) ++fresh;
      else if (bytes == "old " + std::to_string(i)) ++old;
      else ADD_FAILURE() << pathOf(i) << " is neither old nor new";
    }
    return {fresh, old};
  }
  void expectNoTemporaryFile() const {
    for (const std::string& name : listing()) EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
    EXPECT_EQ(listing().size(), kFiles);
  }
};

TEST_F(FileSet, EveryFileIsNewOnThePoolAsOnOneThreadAndKeepsItsMode) {
  ::chmod(pathOf(7).c_str(), 0600);
  ThreadTasks pool(8);
  for (const auto& [flush, name] : kFlushes)
    for (TaskPool* p : {static_cast<TaskPool*>(&pool), static_cast<TaskPool*>(nullptr)}) {
      SCOPED_TRACE(std::string(name) + (p ? " pool" : " one thread"));
      for (std::size_t i = 0; i < kFiles; ++i)
        if (i != 7) spit(pathOf(i), "old " + std::to_string(i));
      FileSetFailure failure;
      ASSERT_TRUE(writeFilesAtomically(files(), p, failure, flush)) << failure.failure.text();
      EXPECT_EQ(newAndOld(), std::make_pair(kFiles, std::size_t{0}));
      struct stat st {};
      ASSERT_EQ(::stat(pathOf(7).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0600u);
      expectNoTemporaryFile();
    }
}

// The folders are looked at once each, not once per file: a file in a
// second folder that does not exist is still refused, and named, before a
// byte is written; so is one beyond the room of its file system.
TEST_F(FileSet, EachFolderOfTheSetIsCheckedForItself) {
  std::vector<FileToWrite> set = files();
  set.insert(set.begin() + 10, FileToWrite{(dir / "missing" / "a.txt").string(),
                                            [](OutputSink& out) { out.put("a"); }, std::nullopt});
  set.push_back({(dir / "f0.txt").string(), [](OutputSink& out) { out.put("a"); },
                 std::uint64_t{1} << 62});
  ThreadTasks pool(8);
  FileSetFailure failure;
  EXPECT_FALSE(writeFilesAtomically(set, &pool, failure));
  EXPECT_EQ(failure.file, 10u);
  EXPECT_TRUE(failure.failure.beforeWriting);
  EXPECT_EQ(failure.failure.reason, "its folder does not exist");
  set.erase(set.begin() + 10);
  EXPECT_FALSE(writeFilesAtomically(set, &pool, failure));
  EXPECT_EQ(failure.file, kFiles);
  EXPECT_EQ(failure.failure.reason.rfind("it needs ", 0), 0u) << failure.failure.reason;
  EXPECT_EQ(newAndOld(), std::make_pair(std::size_t{0}, kFiles));
  expectNoTemporaryFile();
}

// A file system that fills up while the set is written (a small tmpfs):
// the write that finds no room fails, with the system's reason; no file is
// replaced and no temporary file stays, whichever way the set is flushed.
TEST_F(FileSet, AFullFileSystemReplacesNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small file system";
  const fs::path small = dir / "small";
  fs::create_directory(small);
  if (::mount("tavo-test", small.c_str(), "tmpfs", 0, "size=128k") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here";
  constexpr std::size_t kSmall = 24;  // a page each: the new ones do not all fit
  auto old = [](std::size_t i) { return "old " + std::to_string(i); };
  ThreadTasks pool(8);
  for (const auto& [flush, name] : kFlushes) {
    SCOPED_TRACE(name);
    std::vector<FileToWrite> set;
    for (std::size_t i = 0; i < kSmall; ++i) {
      spit(small / ("s" + std::to_string(i)), old(i));
      set.push_back({(small / ("s" + std::to_string(i))).string(),
                     [](OutputSink& out) { out.put(std::string(3000, 'n')); }, std::nullopt});
    }
    FileSetFailure failure;
    EXPECT_FALSE(writeFilesAtomically(set, &pool, failure, flush));
    EXPECT_EQ(failure.failure.err, ENOSPC) << failure.failure.text();
    EXPECT_FALSE(failure.renamesCut);
    for (std::size_t i = 0; i < kSmall; ++i)
      EXPECT_EQ(slurp(small / ("s" + std::to_string(i))), old(i)) << i;
    std::size_t entries = 0;
    for (const auto& e : fs::directory_iterator(small)) {
      EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
      ++entries;
    }
    EXPECT_EQ(entries, kSmall);
  }
  ::umount2(small.c_str(), MNT_DETACH);
}

// A signal at the first, a middle and the last file, at the flush or during
// the renames (TAVO_TEST_SIGNAL_AT, as the programs' tests stop them): before
// the renames the folder is as it was, during them all new; the process
// ends by the signal all the same. An ignored signal changes nothing. Both
// with the old files held across the renames (descriptors enough for them)
// and without.
TEST_F(FileSet, ASignalLeavesEveryFileOldOrEveryFileNew) {
  struct Case {
    int sig;
    std::string point;  // TAVO_TEST_SIGNAL_AT without the signal, or "" (the producer raises)
    std::size_t at;     // the producer's file that raises
    bool allNew;
    bool ignored;
    SetFlush flush = SetFlush::Chosen;
  } cases[] = {
      {SIGINT, "", 0, false, false},          {SIGTERM, "", kFiles / 2, false, false},
      {SIGHUP, "", kFiles - 1, false, false}, {SIGXFSZ, "", 17, false, false},
      {SIGTERM, "flush:0", 0, false, false},  {SIGINT, "rename:0", 0, true, false},
      {SIGTERM, "rename:150", 0, true, false}, {SIGHUP, "rename:299", 0, true, false},
      {SIGHUP, "", 40, true, true},
      // The files held open for their own flushes are removed all the same.
      {SIGTERM, "", kFiles / 2, false, false, SetFlush::EachFile},
      {SIGTERM, "flush:0", 0, false, false, SetFlush::EachFile},
      {SIGINT, "rename:150", 0, true, false, SetFlush::EachFile},
      {SIGINT, "flush:0", 0, false, false, SetFlush::FileSystem},
  };
  for (const rlim_t descriptors : {rlim_t{256}, rlim_t{4 * kFiles + 256}})
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.sig)) + " " + c.point + " " + std::to_string(c.at) +
                 (c.ignored ? " ignored" : "") + " flush " +
                 std::to_string(static_cast<int>(c.flush)) + " descriptors " +
                 std::to_string(descriptors));
    for (std::size_t i = 0; i < kFiles; ++i) spit(pathOf(i), "old " + std::to_string(i));
    const int status = inChild([&] {
      rlimit limit{};
      ::getrlimit(RLIMIT_NOFILE, &limit);
      limit.rlim_cur = std::min(descriptors, limit.rlim_max);
      if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 9;
      // The pool's threads are made in the child: a fork keeps only the
      // thread that called it.
      ThreadTasks pool(8);
      if (c.ignored) std::signal(c.sig, SIG_IGN);
      if (!c.point.empty())
        ::setenv("TAVO_TEST_SIGNAL_AT", (c.point + ":" + std::to_string(c.sig)).c_str(), 1);
      FileSetFailure failure;
      const bool ok = writeFilesAtomically(
          files([&](std::size_t i) {
            if (c.point.empty() && i == c.at) ::raise(c.sig);
          }),
          &pool, failure, c.flush);
      return ok ? 0 : 1;
    });
    if (c.ignored) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    } else {
      ASSERT_TRUE(WIFSIGNALED(status)) << status;
      EXPECT_EQ(WTERMSIG(status), c.sig);
    }
    EXPECT_EQ(newAndOld(), c.allNew ? std::make_pair(kFiles, std::size_t{0})
                                    : std::make_pair(std::size_t{0}, kFiles));
    expectNoTemporaryFile();
  }
}

// A write that fails (here: beyond the file size limit) or a producer that
// throws: no file is replaced and no temporary file is left.
TEST_F(FileSet, AFailureBeforeTheRenamesReplacesNothing) {
  const int status = inChild([&] {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{150, 150};  // f0 to f44 fit (106 + i bytes), f45 does not
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 9;
    FileSetFailure failure;
    if (writeFilesAtomically(files(), nullptr, failure)) return 2;
    return failure.file == 45 && failure.failure.err == EFBIG && !failure.renamesCut ? 0 : 3;
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(newAndOld(), std::make_pair(std::size_t{0}, kFiles));
  expectNoTemporaryFile();

  FileSetFailure failure;
  EXPECT_THROW(writeFilesAtomically(files([](std::size_t i) {
                                      if (i == 123) throw std::runtime_error("no");
                                    }),
                                    nullptr, failure),
               std::runtime_error);
  EXPECT_EQ(newAndOld(), std::make_pair(std::size_t{0}, kFiles));
  expectNoTemporaryFile();
}

// A rename that fails (a folder has taken the place of a file meanwhile)
// stops the renames: on one thread the files before it are new and named,
// the others old; on the pool's threads, whichever were renamed meanwhile
// are named and new, every other file is old, and no temporary file stays.
TEST_F(FileSet, RenamesCutShortSayWhichFilesAreNew) {
  const fs::path blocker = pathOf(200);
  ThreadTasks pool(8);
  for (TaskPool* p : {static_cast<TaskPool*>(nullptr), static_cast<TaskPool*>(&pool)}) {
    SCOPED_TRACE(p ? "pool" : "one thread");
    fs::remove_all(blocker);
    for (std::size_t i = 0; i < kFiles; ++i) spit(pathOf(i), "old " + std::to_string(i));
    FileSetFailure failure;
    const bool ok = writeFilesAtomically(files([&](std::size_t i) {
                                           if (i != 0) return;
                                           fs::remove(blocker);
                                           fs::create_directories(blocker / "full");
                                         }),
                                         p, failure);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(failure.renamesCut);
    EXPECT_EQ(failure.file, 200u);
    EXPECT_TRUE(std::is_sorted(failure.renamed.begin(), failure.renamed.end()));
    std::vector<char> renamed(kFiles, 0);
    for (std::size_t i : failure.renamed) renamed.at(i) = 1;
    EXPECT_FALSE(renamed[200]);
    if (!p) {
      ASSERT_EQ(failure.renamed.size(), 200u);
      for (std::size_t i = 0; i < 200; ++i) EXPECT_EQ(failure.renamed[i], i);
    }
    for (std::size_t i = 0; i < kFiles; ++i) {
      if (i == 200) continue;
      EXPECT_EQ(slurp(pathOf(i)), renamed[i] ? newBytes(i) : "old " + std::to_string(i)) << i;
    }
    for (const std::string& name : listing()) EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
  }
}

}  // namespace

// The files a set replaces are let go in full: no descriptor of the set stays
// open in this process, whether the old files were held across the renames
// or (the limit on descriptors too low) freed by them, and once the
// processes this one started have ended, the old files' room is free again
// (a small tmpfs of old files of 48 KiB each, replaced by files of bytes).
TEST_F(FileSet, TheReplacedFilesAreLetGoAndTheirRoomFreed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small file system";
  const fs::path small = dir / "small";
  fs::create_directory(small);
  if (::mount("tavo-test", small.c_str(), "tmpfs", 0, "size=4m") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here";
  constexpr std::size_t kSmall = 40;  // 40 x 48 KiB: about half the room
  auto openDescriptors = [] {
    return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
  };
  for (const rlim_t descriptors : {rlim_t{0}, rlim_t{64}})  // 0: the limit as it is
    for (const auto& [kind, name] : kFlushes) {
      SCOPED_TRACE(std::string(name) + " limit " + std::to_string(descriptors));
      const SetFlush flush = kind;  // a copy: clang 14 cannot capture a structured binding
      const int status = inChild([&] {
        if (descriptors) {
          const rlimit limit{descriptors, descriptors};
          if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 9;
        }
        ThreadTasks pool(8);
        std::vector<FileToWrite> set;
        for (std::size_t i = 0; i < kSmall; ++i) {
          const fs::path path = small / ("s" + std::to_string(i));
          spit(path, std::string(48 << 10, 'o'));
          set.push_back({path.string(), [i](OutputSink& out) { out.put("new " + std::to_string(i)); },
                         std::nullopt});
        }
        const auto before = openDescriptors();
        FileSetFailure failure;
        if (!writeFilesAtomically(set, &pool, failure, flush)) return 2;
        if (openDescriptors() != before) return 3;
        for (std::size_t i = 0; i < kSmall; ++i)
          if (slurp(small / ("s" + std::to_string(i))) != "new " + std::to_string(i)) return 4;
        int childStatus = 0;
        while (::waitpid(-1, &childStatus, 0) > 0) {
        }
        struct statvfs st {};
        if (::statvfs(small.c_str(), &st) != 0) return 5;
        // What is still taken: a page for each new file at the most.
        const std::uint64_t used = std::uint64_t{st.f_blocks - st.f_bfree} * st.f_frsize;
        return used <= kSmall * 4096 ? 0 : 6;
      });
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
  ::umount2(small.c_str(), MNT_DETACH);
}
