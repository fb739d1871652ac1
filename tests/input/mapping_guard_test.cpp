// A template file cut shorter under its mapping ends the process with the
// guard's message and status 1; a fault on any other mapping goes to the
// action that was in place before the guard.
#include "input/mapping_guard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

struct CutFile {
  char* base = nullptr;
  std::size_t bytes = 0;
};

// A file of three pages mapped read-only, then cut to nothing: reading its
// last page faults with SIGBUS.
CutFile mapThenCut(const char* tag) {
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  std::string path = std::string(::testing::TempDir()) + "/guard-" + tag + "-XXXXXX";
  const int fd = ::mkstemp(path.data());
  EXPECT_GE(fd, 0);
  const std::string bytes(3 * page, 'A');
  EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  void* p = ::mmap(nullptr, bytes.size(), PROT_READ, MAP_PRIVATE, fd, 0);
  EXPECT_NE(p, MAP_FAILED);
  EXPECT_EQ(::ftruncate(fd, 0), 0);
  ::close(fd);
  ::unlink(path.c_str());
  return {static_cast<char*>(p), bytes.size()};
}

// The action a fault not the guard's must still reach: one that ends the
// process with a status of its own.
void onFaultBefore(int) { ::_exit(7); }
void installActionBefore() {
  struct sigaction action {};
  action.sa_handler = onFaultBefore;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGBUS, &action, nullptr);
}

int touchLastPage(const CutFile& f) {
  volatile const char* at = f.base + f.bytes - 1;
  return *at;
}

TEST(MappingGuardDeathTest, AFileCutShortUnderItsMappingEndsWithTheMessage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const CutFile f = mapThenCut("watched");
        mapping_guard::watch(f.base, f.bytes);
        std::exit(touchLastPage(f) == 'A' ? 3 : 4);
      },
      ::testing::ExitedWithCode(1), "became shorter while it was read");
}

TEST(MappingGuardDeathTest, AFaultOnAMappingNotWatchedGoesToTheActionBefore) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        installActionBefore();
        const CutFile watched = mapThenCut("other");
        mapping_guard::watch(watched.base, watched.bytes);  // the guard is in place
        const CutFile f = mapThenCut("unwatched");
        std::exit(touchLastPage(f) == 'A' ? 3 : 4);
      },
      ::testing::ExitedWithCode(7), "");
}

TEST(MappingGuardDeathTest, AMappingNoLongerWatchedIsNotTakenForOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const CutFile f = mapThenCut("unwatched-later");
        installActionBefore();
        mapping_guard::watch(f.base, f.bytes);
        mapping_guard::unwatch(f.base);
        std::exit(touchLastPage(f) == 'A' ? 3 : 4);
      },
      ::testing::ExitedWithCode(7), "");
}

}  // namespace
