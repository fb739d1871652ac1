// The template buffers of the streamed run: a record costs its bytes and a
// small fixed part, one that may grow stays in place as it grows, and no
// buffer takes address space the process's limit does not leave.
#include "input/record_buffer.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "input/template_record.h"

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

}  // namespace
