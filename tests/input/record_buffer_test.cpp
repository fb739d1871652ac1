// The template buffers of the streamed run: a record costs its bytes and a
// small fixed part, one that may grow stays in place as it grows, and no
// buffer takes address space the process's limit does not leave.
#include "input/record_buffer.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "input/template_record.h"
#include "tests/support/test_files.h"

namespace {

constexpr std::size_t MiB = std::size_t{1} << 20;

// From /proc/self/statm, in bytes: the address space and the resident size.
std::pair<std::size_t, std::size_t> sizes() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  unsigned long long pages = 0, resident = 0;
  if (f) {
    if (std::fscanf(f, "%llu %llu", &pages, &resident) != 2) pages = resident = 0;
    std::fclose(f);
  }
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return {pages * page, resident * page};
}

TEST(RecordBuffer, ARecordThatEndsWhereItStartsCostsItsBytes) {
  BufferTally tally;
  const std::size_t before = sizes().second;
  std::vector<std::unique_ptr<RecordBuffer>> buffers;
  for (int i = 0; i < 20000; ++i) {
    buffers.push_back(std::make_unique<RecordBuffer>(&tally));
    buffers.back()->reserve(10);
    std::memcpy(buffers.back()->data(), "ACGTACGTAC", 10);
    EXPECT_FALSE(buffers.back()->growable());
  }
  EXPECT_EQ(tally.resident, 20000u * 10);
  EXPECT_EQ(tally.largest, 10u);
  // A few hundred bytes each with the allocator's part, not a page or a
  // huge page each (20,000 records of 10 bp once took 40 GB).
  EXPECT_LT(sizes().second - before, 32 * MiB);
  for (auto& b : buffers) b->dropPages();
  EXPECT_EQ(tally.resident, 0u);
}

TEST(RecordBuffer, AGrowingRecordStaysInPlace) {
  BufferTally tally;
  RecordBuffer b(&tally);
  b.reserve(1000, 64 * MiB);
  EXPECT_TRUE(b.growable());
  char* const at = b.data();
  std::memset(at, 'A', 1000);
  for (std::size_t n = 2000; n <= 40 * MiB; n *= 2) {
    b.reserve(n, 64 * MiB);
    ASSERT_EQ(b.data(), at);
    std::memset(at + n - 1000, 'C', 1000);
  }
  EXPECT_EQ(at[0], 'A');
  EXPECT_GE(tally.resident, 30 * MiB);  // 32.8 MB written
  b.finish(40 * MiB);
  EXPECT_EQ(b.data(), at);

  // The next record keeps the pages in place; one whose end was known
  // cannot grow later.
  b.startRecord();
  b.reserve(100);
  EXPECT_EQ(b.data(), at);
  RecordBuffer exact;
  exact.reserve(5000);
  EXPECT_THROW(exact.reserve(5001, 10 * MiB), std::bad_alloc);
}

// The pages in [p, p + n) that are in memory.
std::size_t pagesIn(const char* p, std::size_t n) {
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const auto at = reinterpret_cast<std::uintptr_t>(p) / page * page;
  const std::size_t length = reinterpret_cast<std::uintptr_t>(p) + n - at;
  std::vector<unsigned char> in((length + page - 1) / page);
  if (::mincore(reinterpret_cast<void*>(at), length, in.data()) != 0) return 0;
  return static_cast<std::size_t>(std::count_if(in.begin(), in.end(), [](unsigned char c) { return c & 1; }));
}

// A buffer that grows takes the pages of another in place of fresh ones:
// all of a done record's, or those past the bytes of a record that ended;
// its own bytes and the kept ones stay, the total never grows, and a
// buffer that cannot take them is left as it was.
TEST(RecordBuffer, AGrowingRecordTakesTheSparePagesOfAnother) {
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  BufferTally tally;
  RecordBuffer done(&tally), growing(&tally);
  done.reserve(1000, 256 * MiB);
  done.reserve(40 * MiB, 256 * MiB);
  std::memset(done.data(), 'T', 40 * MiB);
  growing.reserve(1 * MiB, 512 * MiB);
  std::memset(growing.data(), 'A', 1 * MiB);
  char* const at = growing.data();
  const std::uint64_t total = tally.resident;

  const std::size_t moved = growing.adoptPages(done);
  EXPECT_GE(moved, 38 * MiB);
  EXPECT_LE(moved, 40 * MiB);
  EXPECT_LE(tally.resident, total);
  EXPECT_GE(tally.resident, total - 2 * MiB);
  EXPECT_EQ(done.resident(), 0u);
  EXPECT_FALSE(done.growable());
  // In place, not copied: the pages are in memory before the record writes
  // them, and the record's own bytes did not move.
  EXPECT_EQ(growing.data(), at);
  EXPECT_EQ(pagesIn(at + 2 * MiB, moved), moved / page);
  EXPECT_EQ(std::count(at, at + 1 * MiB, 'A'), static_cast<std::ptrdiff_t>(1 * MiB));
  growing.reserve(30 * MiB, 512 * MiB);
  std::memset(at + 1 * MiB, 'C', 29 * MiB);
  growing.reserve(80 * MiB, 512 * MiB);  // past the moved pages: fresh ones again
  std::memset(at + 30 * MiB, 'G', 50 * MiB);
  EXPECT_EQ(at[0], 'A');
  EXPECT_EQ(at[80 * MiB - 1], 'G');

  // A reused buffer whose record ended at 10 MiB keeps those bytes and
  // gives the pages past them; `most` bounds what moves.
  RecordBuffer next(&tally);
  next.reserve(1 * MiB, 512 * MiB);
  const std::size_t given = next.adoptPages(growing, 16 * MiB, 10 * MiB);
  EXPECT_GT(given, 0u);
  EXPECT_LE(next.resident(), 17 * MiB);
  EXPECT_EQ(growing.data(), at);
  EXPECT_TRUE(growing.growable());
  EXPECT_LE(growing.resident(), 10 * MiB);
  EXPECT_EQ(std::count(at, at + 1 * MiB, 'A'), static_cast<std::ptrdiff_t>(1 * MiB));
  EXPECT_EQ(std::count(at + 1 * MiB, at + 10 * MiB, 'C'), static_cast<std::ptrdiff_t>(9 * MiB));

  // Neither an exact buffer, nor one not yet prepared, nor into a
  // reservation already full.
  RecordBuffer exact(&tally), fresh(&tally), full(&tally);
  exact.reserve(5000);
  full.reserve(5 * MiB, 5 * MiB + 1);  // 6 MiB reserved, the last huge page begun
  std::memset(full.data(), 'A', 5 * MiB);
  const std::uint64_t before = tally.resident;
  EXPECT_EQ(exact.adoptPages(next), 0u);
  EXPECT_EQ(fresh.adoptPages(next), 0u);
  EXPECT_EQ(next.adoptPages(exact), 0u);
  EXPECT_EQ(full.adoptPages(next), 0u);
  EXPECT_EQ(tally.resident, before);
  EXPECT_TRUE(next.growable());
}

// Pages passed on along a chain of records: each buffer's spare range
// then spans mappings of several origins (its own, those moved in, those
// made usable after), and the whole of it moves, in place and without a
// gap, into the next record's buffer, which can grow through it and past.
TEST(RecordBuffer, PagesPassAlongAChainOfRecordsAcrossTheirMappings) {
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  BufferTally tally;
  RecordBuffer first(&tally), second(&tally), third(&tally);
  first.reserve(20 * MiB, 256 * MiB);
  std::memset(first.data(), 'A', 20 * MiB);
  second.reserve(1 * MiB, 256 * MiB);
  std::memset(second.data(), 'C', 1 * MiB);
  ASSERT_GE(second.adoptPages(first), 18 * MiB);
  // Past the pages moved in: made usable anew.
  second.reserve(50 * MiB, 256 * MiB);
  std::memset(second.data(), 'C', 50 * MiB);
  const std::uint64_t total = tally.resident;

  third.reserve(1 * MiB, 512 * MiB);
  char* const at = third.data();
  std::memset(at, 'G', 1 * MiB);
  const std::size_t moved = third.adoptPages(second);
  EXPECT_GE(moved, 48 * MiB);
  EXPECT_LE(tally.resident, total + 1 * MiB);  // the first buffer's page below them
  EXPECT_EQ(second.resident(), 0u);
  EXPECT_EQ(pagesIn(at + 2 * MiB, moved), moved / page);
  third.reserve(100 * MiB, 512 * MiB);
  std::memset(at + 1 * MiB, 'T', 99 * MiB);
  EXPECT_EQ(std::count(at, at + 1 * MiB, 'G'), static_cast<std::ptrdiff_t>(1 * MiB));
  EXPECT_EQ(std::count(at + 1 * MiB, at + 100 * MiB, 'T'), static_cast<std::ptrdiff_t>(99 * MiB));
}

// Under an address-space limit a buffer of unknown end takes at most half
// of what is left, and gives the rest back when its record ends; a record
// larger than the limit allows is refused by bad_alloc, not by a crash.
TEST(RecordBuffer, KeepsWithinTheAddressSpaceLimit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        rlimit l{};
        ::getrlimit(RLIMIT_AS, &l);
        l.rlim_cur = sizes().first + 600 * MiB;
        if (::setrlimit(RLIMIT_AS, &l) != 0) std::_Exit(3);
        const std::size_t left = addressSpaceLeft();
        if (left > 600 * MiB || left < 500 * MiB) std::_Exit(4);
        std::vector<std::unique_ptr<RecordBuffer>> open;
        // Ten records of unknown end at once (a record larger than the
        // limit would have reserved 2 GiB each).
        for (int i = 0; i < 10; ++i) {
          open.push_back(std::make_unique<RecordBuffer>());
          open.back()->reserve(1 * MiB, SIZE_MAX);
          std::memset(open.back()->data(), 'G', 1 * MiB);
          open.back()->finish(1 * MiB);
        }
        const std::size_t stillLeft = addressSpaceLeft();
        if (stillLeft < left - 100 * MiB) std::_Exit(5);  // tails given back
        RecordBuffer big;
        big.reserve(1 * MiB, SIZE_MAX);
        try {
          big.reserve(700 * MiB);
          std::_Exit(6);
        } catch (const std::bad_alloc&) {
        }
        std::fprintf(stderr, "within the limit\n");
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "within the limit");
}

using BalloonFolder = testfiles::ScratchDir;

// A guest whose balloon reports free memory to its host is told apart by
// the device's sixth feature bit, on any of the driver's devices; entries
// that are not devices, unreadable or short feature lines, and a system
// without the driver say nothing.
TEST_F(BalloonFolder, FreePageReportingIsTheBalloonsSixthFeatureBit) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> devices;  // entry, features ("" : no file)
    bool reporting;
  };
  const Case cases[] = {
      {"this machine's kind", {{"virtio0", "0110010100000000000000000000000010000000\n"}}, true},
      {"statistics and deflate on memory pressure only", {{"virtio0", "0110000100000000\n"}}, false},
      {"the fifth and seventh bits only", {{"virtio3", "0000101000000000\n"}}, false},
      {"the second of two devices", {{"virtio1", "0100000000\n"}, {"virtio7", "0000010000\n"}}, true},
      {"a feature line too short for the bit", {{"virtio0", "01100\n"}}, false},
      {"a device without a feature file", {{"virtio0", ""}}, false},
      {"not a device", {{"module", "1111111111\n"}}, false},
      {"no device", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto folder = dir / "driver";
    testfiles::fs::remove_all(folder);
    testfiles::fs::create_directories(folder);
    for (const auto& [entry, features] : c.devices) {
      testfiles::fs::create_directories(folder / entry);
      if (!features.empty()) testfiles::spit(folder / entry / "features", features);
    }
    EXPECT_EQ(balloonReportsFreePages(folder.string()), c.reporting);
  }
  EXPECT_FALSE(balloonReportsFreePages((dir / "no such driver").string()));
}

}  // namespace
