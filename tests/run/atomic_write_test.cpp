// writeFileAtomically on its own: what a producer writes arrives whole, the
// replaced file's mode is kept, and a producer that fails part-way leaves
// the earlier file and no temporary file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <stdexcept>
#include <string>

#include "run/atomic_write.h"
#include "tests/run/test_files.h"

namespace {

using testfiles::ScratchDir;
using testfiles::slurp;
using testfiles::spit;

class WriteFileAtomically : public ScratchDir {
 protected:
  // The mask drops the file type bits and keeps the permission, set-id and sticky bits. The check
  // is an EXPECT because ASSERT cannot be used in a function that returns a value; if stat fails,
  // the zeroed struct gives mode 0.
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
  // The text is about 2.03 million bytes, well over the 1048576 required here, so a smaller loop
  // count cannot quietly weaken the test.
  EXPECT_GT(expected.size(), std::size_t{1} << 20);
  EXPECT_EQ(slurp(path), expected);
  // The target is the sole entry, so no temporary file remains after a success.
  EXPECT_EQ(listing(), (std::vector<std::string>{"big.txt"}));
}

TEST_F(WriteFileAtomically, ReplacedFileKeepsItsModeANewOneGetsTheUmasks) {
  // Fixes the mask so that the new file's mode is known: 0666 without 0022 is 0644. The 0664 case
  // would also come out as 0644 if the mask were applied to a kept mode.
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
  // The producer's own exception must reach the caller, not be turned into a WriteFailure.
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
    // /dev/full opens normally but refuses every write for lack of space; systems without it skip
    // the case.
    if (c.path == "/dev/full" && !std::filesystem::exists(c.path)) continue;
    WriteFailure failure;
    // A single byte is enough to fail, so an error that appears only when buffered data is flushed
    // must be reported too.
    EXPECT_FALSE(writeFileAtomically(
        c.path, [](OutputSink& out) { out.put("x"); }, failure));
    EXPECT_EQ(failure.beforeWriting, c.beforeWriting);
    EXPECT_EQ(failure.text(), c.reason);
  }
  // No case may leave anything behind, and the missing folder "none" must not have been created.
  EXPECT_TRUE(listing().empty());
}

}  // namespace
