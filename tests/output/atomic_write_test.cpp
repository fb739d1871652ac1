// writeFileAtomically on its own: what a producer writes arrives whole, the
// replaced file's mode is kept, and a producer that fails part-way leaves
// the earlier file and no temporary file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <stdexcept>
#include <string>

#include "output/atomic_write.h"
#include "tests/support/test_files.h"

namespace {

using testfiles::ScratchDir;
using testfiles::slurp;
using testfiles::spit;

class WriteFileAtomically : public ScratchDir {
 protected:
  mode_t modeOf(const std::filesystem::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  }
};

// Many small pieces, more than the sink's buffer holds: the file is their
// concatenation.
TEST_F(WriteFileAtomically, StreamsEveryPieceInOrder) {
  std::string expected;
  for (int i = 0; i < 300000; ++i) expected += std::to_string(i) + (i % 7 ? "\t" : "\r\n");
  const auto path = dir / "big.txt";
  WriteFailure failure;
  ASSERT_TRUE(writeFileAtomically(
      path.string(),
      [](OutputSink& out) {
        for (int i = 0; i < 300000; ++i) {
          out.putInt(i);
          out.put(i % 7 ? "\t" : "\r\n");
        }
      },
      failure))
      << failure.text();
  EXPECT_GT(expected.size(), std::size_t{1} << 20);
  EXPECT_EQ(slurp(path), expected);
  EXPECT_EQ(listing(), (std::vector<std::string>{"big.txt"}));
}

TEST_F(WriteFileAtomically, ReplacedFileKeepsItsModeANewOneGetsTheUmasks) {
  const mode_t mask = ::umask(0022);
  struct Case {
    const char* name;
    int earlierMode;  // -1: no earlier file
    mode_t expected;
  } cases[] = {
      {"private.txt", 0600, 0600},
      {"shared.txt", 0664, 0664},
      {"script.sh", 0750, 0750},
      {"new.txt", -1, 0644},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir / c.name;
    if (c.earlierMode >= 0) {
      spit(path, "earlier");
      ::chmod(path.c_str(), static_cast<mode_t>(c.earlierMode));
    }
    WriteFailure failure;
    ASSERT_TRUE(writeFileAtomically(
        path.string(), [](OutputSink& out) { out.put("new"); }, failure))
        << failure.text();
    EXPECT_EQ(slurp(path), "new");
    EXPECT_EQ(modeOf(path), c.expected);
  }
  ::umask(mask);
}

TEST_F(WriteFileAtomically, ProducerThatThrowsLeavesTheEarlierFile) {
  const auto path = dir / "keep.txt";
  spit(path, "precious");
  WriteFailure failure;
  EXPECT_THROW(writeFileAtomically(
                   path.string(),
                   [](OutputSink& out) {
                     out.put(std::string(3 << 20, 'x'));  // some of it already on the disk
                     throw std::runtime_error("out of memory");
                   },
                   failure),
               std::runtime_error);
  EXPECT_EQ(slurp(path), "precious");
  EXPECT_EQ(listing(), (std::vector<std::string>{"keep.txt"})) << "no temporary file left";
}

TEST_F(WriteFileAtomically, TellsAFileNeverCreatedFromAFailedWrite) {
  struct Case {
    std::string path;
    bool beforeWriting;
    const char* reason;
  } cases[] = {
      {"", true, "no file name was given"},
      {dir.string(), true, "it is a folder"},
      {(dir / "none" / "a.txt").string(), true, "its folder does not exist (No such file or directory)"},
      {"/dev/full", false, "writing failed (No space left on device)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    if (c.path == "/dev/full" && !std::filesystem::exists(c.path)) continue;
    WriteFailure failure;
    EXPECT_FALSE(writeFileAtomically(
        c.path, [](OutputSink& out) { out.put("x"); }, failure));
    EXPECT_EQ(failure.beforeWriting, c.beforeWriting);
    EXPECT_EQ(failure.text(), c.reason);
  }
  EXPECT_TRUE(listing().empty());
}

// Runs body in a child process (as the user nobody when asNobody) and
// returns its wait status; body's result is the exit code.
int inChild(const std::function<int()>& body, bool asNobody = false) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (asNobody && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(99);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

bool writeText(const std::string& path, const std::string& text, WriteFailure& failure) {
  return writeFileAtomically(path, [&](OutputSink& out) { out.put(text); }, failure);
}

// A path that names a stream the process has open is that stream, written
// where it stands: ">> log" keeps what the log held, a header written
// before stays.
TEST_F(WriteFileAtomically, PathNamingAnOpenStreamWritesIntoTheStream) {
  spit(dir / "link-to-log", "");
  std::filesystem::remove(dir / "link-to-log");
  std::filesystem::create_symlink(dir / "log", dir / "link-to-log");
  struct Case {
    std::string path;
    int fd;       // the stream it names
    bool append;  // opened as ">>" (else as "{ echo header; ...; } >")
  } cases[] = {
      {"/dev/stdout", 1, true},
      {"/dev/stdout", 1, false},
      {"/dev/stderr", 2, true},
      {"/proc/self/fd/1", 1, true},
      {"/dev/fd/2", 2, false},
      {"/proc/" + std::to_string(::getpid()) + "/fd/1", 1, false},
      {(dir / "log").string(), 1, false},
      {(dir / "link-to-log").string(), 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + (c.append ? " >>" : " >"));
    const auto log = dir / "log";
    int fd;
    if (c.append) {
      spit(log, "keep\n");
      fd = ::open(log.c_str(), O_WRONLY | O_APPEND);
    } else {
      fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ASSERT_EQ(::write(fd, "header\n", 7), 7);
    }
    ASSERT_GE(fd, 0);
    std::fflush(nullptr);
    const int saved = ::dup(c.fd);
    ::dup2(fd, c.fd);
    ::close(fd);
    WriteFailure failure;
    const bool ok = writeText(c.path, "result\n", failure);
    // And a second write goes on after the first.
    const bool again = writeText(c.path, "more\n", failure);
    ::dup2(saved, c.fd);
    ::close(saved);
    ASSERT_TRUE(ok && again) << failure.text();
    EXPECT_EQ(slurp(log), std::string(c.append ? "keep\n" : "header\n") + "result\nmore\n");
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link-to-log"));
    for (const std::string& name : listing())
      EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
  }
}

// A signal that ends the process while the temporary file is written
// removes it and ends the process as the signal would have; the earlier
// file stays. An ignored signal stays ignored and the write completes.
TEST_F(WriteFileAtomically, SignalDuringTheWriteLeavesNoTemporaryFile) {
  const auto path = dir / "keep.txt";
  struct Case {
    int sig;
    bool ignored;
  } cases[] = {{SIGINT, false},  {SIGTERM, false}, {SIGHUP, false}, {SIGPIPE, false},
               {SIGQUIT, false}, {SIGALRM, false}, {SIGHUP, true},  {SIGPIPE, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.sig)) + (c.ignored ? " ignored" : ""));
    spit(path, "precious");
    const int status = inChild([&] {
      if (c.ignored) std::signal(c.sig, SIG_IGN);
      WriteFailure failure;
      const bool ok = writeFileAtomically(
          path.string(),
          [&](OutputSink& out) {
            out.put(std::string(3 << 20, 'x'));  // some of it on the disk already
            ::kill(::getpid(), c.sig);
            out.put("end");
          },
          failure);
      return ok ? 0 : 1;
    });
    if (c.ignored) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
      EXPECT_EQ(slurp(path).size(), (3u << 20) + 3);
    } else {
      ASSERT_TRUE(WIFSIGNALED(status)) << status;
      EXPECT_EQ(WTERMSIG(status), c.sig);
      EXPECT_EQ(slurp(path), "precious");
    }
    EXPECT_EQ(listing(), (std::vector<std::string>{"keep.txt"}));
  }
  // Once the write is over the program's own handling is back.
  struct sigaction now {};
  ::sigaction(SIGINT, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
}

// The new file takes over what the replaced one had, as far as a rename
// allows, and a link that points to no file yet is written through.
TEST_F(WriteFileAtomically, ReplacingKeepsOwnerDropsSetIdAndFollowsDanglingLinks) {
  const auto owned = dir / "owned.txt";
  spit(owned, "old");
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(owned.c_str(), 65534, 65534), 0);
  }
  ::chmod(owned.c_str(), 06755);  // after chown, which clears the bits
  WriteFailure failure;
  ASSERT_TRUE(writeText(owned.string(), "new", failure)) << failure.text();
  struct stat st {};
  ASSERT_EQ(::stat(owned.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u) << "set-user-ID and set-group-ID cleared";
  if (root) {
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
  }

  std::filesystem::create_directory(dir / "sub");
  struct Link {
    const char* name;
    std::string pointsTo;
    std::filesystem::path created;
  } links[] = {
      {"absolute", (dir / "sub" / "a.txt").string(), dir / "sub" / "a.txt"},
      {"relative", "sub/b.txt", dir / "sub" / "b.txt"},
      {"chain", "absolute", dir / "sub" / "a.txt"},
  };
  for (const Link& l : links) {
    SCOPED_TRACE(l.name);
    std::filesystem::create_symlink(l.pointsTo, dir / l.name);
    ASSERT_TRUE(writeText((dir / l.name).string(), l.name, failure)) << failure.text();
    EXPECT_TRUE(std::filesystem::is_symlink(dir / l.name));
    EXPECT_EQ(slurp(l.created), l.name);
  }
  EXPECT_EQ(listing(), (std::vector<std::string>{"absolute", "chain", "owned.txt", "relative", "sub"}));
}

// What can be known before writing is refused before writing, with the
// real cause.
TEST_F(WriteFileAtomically, RefusesBeforeWritingWithTheCause) {
  std::filesystem::create_directory(dir / "sub");
  spit(dir / "plain.txt", "x");
  struct Case {
    std::string path;
    const char* reason;
  } cases[] = {
      {(dir / "sub").string() + "/", "it is a folder"},
      {(dir / "nosub").string() + "/", "the name ends in \"/\": it names a folder, not a file"},
      {(dir / "plain.txt").string() + "/", "the name ends in \"/\": it names a folder, not a file"},
      {(dir / std::string(256, 'n')).string(),
       "the file name is 256 bytes long, its folder allows 255 (File name too long)"},
      {(dir / "plain.txt" / "a.txt").string(), "its folder does not exist (Not a directory)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.substr(0, 80));
    WriteFailure checked, written;
    EXPECT_FALSE(checkOutputPath(c.path, checked));
    EXPECT_EQ(checked.text(), c.reason);
    EXPECT_FALSE(writeText(c.path, "y", written));
    EXPECT_EQ(written.text(), c.reason);
    EXPECT_TRUE(written.beforeWriting);
  }
  WriteFailure fine;
  EXPECT_TRUE(checkOutputPath((dir / "sub" / "new.txt").string(), fine)) << fine.text();
  EXPECT_TRUE(checkOutputPath("-", fine));
  EXPECT_EQ(listing(), (std::vector<std::string>{"plain.txt", "sub"}));
}

// As another user: a read-only file and a folder that may not be written
// to are named as such (root may write both, as with the shell's ">").
TEST_F(WriteFileAtomically, ReadOnlyFileAndFolderAreNamed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a part as nobody";
  const auto open = dir / "open";
  const auto shut = dir / "shut";
  for (const auto& d : {open, shut}) {
    std::filesystem::create_directory(d);
    ASSERT_EQ(::chown(d.c_str(), 65534, 65534), 0);
  }
  ::chmod(dir.c_str(), 0755);
  ::chmod(shut.c_str(), 0555);
  spit(open / "ro.txt", "precious");
  ::chmod((open / "ro.txt").c_str(), 0444);
  spit(shut / "rw.txt", "precious");
  ASSERT_EQ(::chown((shut / "rw.txt").c_str(), 65534, 65534), 0);
  struct Case {
    std::filesystem::path path;
    std::string reason;
  } cases[] = {
      {open / "ro.txt", "the file is read-only (Permission denied)"},
      {shut / "rw.txt", "its folder \"" + shut.string() + "\" may not be written to (Permission denied)"},
      {shut / "new.txt", "its folder \"" + shut.string() + "\" may not be written to (Permission denied)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    const int status = inChild(
        [&] {
          WriteFailure failure;
          if (writeText(c.path.string(), "new", failure)) return 1;
          return failure.text() == c.reason && failure.beforeWriting ? 0 : 2;
        },
        true);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  EXPECT_EQ(slurp(open / "ro.txt"), "precious");
  EXPECT_EQ(slurp(shut / "rw.txt"), "precious");
  // Root replaces the read-only file, as "echo > ro.txt" would.
  WriteFailure failure;
  EXPECT_TRUE(writeText((open / "ro.txt").string(), "new", failure)) << failure.text();
}

// An output of known size that its file system cannot hold is refused
// before a byte is written, with both figures; one that fits is written.
TEST_F(WriteFileAtomically, KnownSizeBeyondTheFreeSpaceIsRefusedFirst) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small file system";
  const auto small = dir / "small";
  std::filesystem::create_directory(small);
  if (::mount("tavo-test", small.c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here";
  spit(small / "keep.txt", "precious");
  bool produced = false;
  WriteFailure failure;
  const std::uint64_t big = 2u << 20;
  EXPECT_FALSE(writeFileAtomically(
      (small / "keep.txt").string(), [&](OutputSink&) { produced = true; }, failure, big));
  EXPECT_FALSE(produced);
  EXPECT_TRUE(failure.beforeWriting);
  EXPECT_EQ(failure.text().rfind("it needs 2097152 bytes, but its file system has only ", 0), 0u)
      << failure.text();
  EXPECT_NE(failure.text().find(" bytes free"), std::string::npos) << failure.text();
  const std::string fits(100000, 'f');
  EXPECT_TRUE(writeFileAtomically(
      (small / "keep.txt").string(), [&](OutputSink& out) { out.put(fits); }, failure,
      fits.size()))
      << failure.text();
  EXPECT_EQ(slurp(small / "keep.txt"), fits);
  ::umount2(small.c_str(), MNT_DETACH);
}

// Standard output on a terminal gets file text escaped; redirected to a
// file it gets the bytes.
TEST_F(WriteFileAtomically, TerminalOutputIsMarkedForEscaping) {
  int master = -1, slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) GTEST_SKIP() << "no terminal";
  const auto file = dir / "out.txt";
  for (const bool tty : {true, false}) {
    SCOPED_TRACE(tty ? "terminal" : "file");
    const int target = tty ? slave : ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::fflush(nullptr);
    const int saved = ::dup(1);
    ::dup2(target, 1);
    WriteFailure failure;
    const bool ok = writeFileAtomically(
        "-", [](OutputSink& out) { out.putText(std::string("a\tb\x1b[0m\0.", 9)); }, failure);
    ::dup2(saved, 1);
    ::close(saved);
    ASSERT_TRUE(ok) << failure.text();
    if (tty) {
      char buf[256];
      const ssize_t n = ::read(master, buf, sizeof buf);
      ASSERT_GT(n, 0);
      EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)), "a\\tb\\x1b[0m\\x00.");
    } else {
      ::close(target);
      EXPECT_EQ(slurp(file), std::string("a\tb\x1b[0m\0.", 9));
    }
  }
  ::close(master);
  ::close(slave);
}

}  // namespace
