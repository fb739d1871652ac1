// The memory watch against a made-up system: /proc and the cgroup folders
// are files the test writes, the soft limits are given. Each limit ends a
// run that grows into its reserve, and none ends a run that does not grow
// or that grows in a figure the limit does not count.
#include "pipeline/memory_watch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <new>
#include <string>

#include "tests/support/test_files.h"

namespace {

namespace fs = std::filesystem;
using memwatch::kNoLimit;
using testfiles::spit;

constexpr std::uint64_t MiB = std::uint64_t{1} << 20;
constexpr std::uint64_t GiB = std::uint64_t{1} << 30;

std::uint64_t gAddressLimit = kNoLimit, gDataLimit = kNoLimit;
void givenLimits(std::uint64_t& as, std::uint64_t& data) {
  as = gAddressLimit;
  data = gDataLimit;
}

class MemoryWatch : public testfiles::ScratchDir {
 public:
  void SetUp() override {
    ScratchDir::SetUp();
    fs::create_directories(dir / "proc" / "self");
    fs::create_directories(dir / "cg" / "memory");
    gAddressLimit = gDataLimit = kNoLimit;
    setAvailable(64 * GiB);
    setCgroups("0::/\n");
    setUse(100 * MiB, 500 * MiB, 200 * MiB);
    memwatch::Probes p;
    p.intervalMilliseconds = 0;
    p.procRoot = (dir / "proc").string();
    p.cgroupRoot = (dir / "cg").string();
    p.limits = givenLimits;
    memwatch::setProbes(p);
  }
  void TearDown() override {
    memwatch::setProbes({});
    ScratchDir::TearDown();
  }

  static std::string pages(std::uint64_t bytes) {
    return std::to_string(bytes / static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)));
  }
  void setUse(std::uint64_t resident, std::uint64_t space, std::uint64_t data) {
    use = {resident, space, data};
    spit(dir / "proc" / "self" / "statm",
         pages(space) + " " + pages(resident) + " 100 50 0 " + pages(data) + " 0\n");
  }
  void setAvailable(std::uint64_t bytes) {
    spit(dir / "proc" / "meminfo", "MemTotal:       24678064 kB\nMemFree:  400 kB\nMemAvailable:   " +
                                       std::to_string(bytes / 1024) + " kB\nBuffers: 7132 kB\n");
  }
  void setCgroups(const std::string& text) { spit(dir / "proc" / "self" / "cgroup", text); }
  // A cgroup folder under the v1 memory controller or the v2 tree.
  void setV1(const std::string& path, std::uint64_t limit, std::uint64_t usage, std::uint64_t inactive) {
    const fs::path d = dir / "cg" / "memory" / path;
    fs::create_directories(d);
    spit(d / "memory.limit_in_bytes", std::to_string(limit) + "\n");
    spit(d / "memory.usage_in_bytes", std::to_string(usage) + "\n");
    spit(d / "memory.stat", "cache 0\nrss 0\ninactive_file 1\ntotal_cache 0\ntotal_inactive_file " +
                                std::to_string(inactive) + "\ntotal_active_file 0\n");
  }
  void setV2(const std::string& path, std::string max, std::uint64_t current, std::uint64_t inactive) {
    const fs::path d = dir / "cg" / path;
    fs::create_directories(d);
    spit(d / "memory.max", max + "\n");
    spit(d / "memory.current", std::to_string(current) + "\n");
    spit(d / "memory.stat", "anon 0\nfile 0\nactive_file 7\ninactive_file " + std::to_string(inactive) +
                                "\nslab 0\n");
  }
  bool ends() {
    try {
      memwatch::checkMemory();
      return false;
    } catch (const std::bad_alloc&) {
      return true;
    }
  }

  memwatch::Use use;
};

TEST_F(MemoryWatch, ReadsEachLimitsRoom) {
  {
    SCOPED_TRACE("nothing set but the machine");
    const memwatch::Room r = memwatch::readRoom();
    EXPECT_EQ(r.machine, 64 * GiB);
    EXPECT_EQ(r.cgroup, kNoLimit);
    EXPECT_EQ(r.addressSpace, kNoLimit);
    EXPECT_EQ(r.data, kNoLimit);
  }
  {
    SCOPED_TRACE("cgroup v1: the use less the inactive file cache; v1's 'no limit'");
    setCgroups("9:name=systemd:/\n4:cpu,memory:/jobs/j1\n0::/\n");
    setV1("jobs/j1", 2 * GiB, 1500 * MiB, 300 * MiB);
    setV1("jobs", 9223372036854771712ull, 5 * GiB, 0);
    EXPECT_EQ(memwatch::readRoom().cgroup, 2 * GiB - 1200 * MiB);
    SCOPED_TRACE("a cgroup above with less room");
    setV1("jobs", 3 * GiB, 2972 * MiB, 0);
    EXPECT_EQ(memwatch::readRoom().cgroup, 100 * MiB);
  }
  {
    SCOPED_TRACE("cgroup v2: 'max' on the job, a number above it");
    setCgroups("0::/slurm/job7/step0\n");
    setV2("slurm/job7/step0", "max", 3 * GiB, 0);
    setV2("slurm/job7", std::to_string(2 * GiB), 1 * GiB, 256 * MiB);
    EXPECT_EQ(memwatch::readRoom().cgroup, 2 * GiB - 768 * MiB);
    SCOPED_TRACE("use above the limit: no room, not a wrapped figure");
    setV2("slurm/job7/step0", std::to_string(1 * GiB), 1100 * MiB, 0);
    EXPECT_EQ(memwatch::readRoom().cgroup, 0u);
  }
  {
    SCOPED_TRACE("the soft limits less the process's address space and data");
    gAddressLimit = 2 * GiB;
    gDataLimit = 1 * GiB;
    const memwatch::Room r = memwatch::readRoom();
    EXPECT_EQ(r.addressSpace, 2 * GiB - 500 * MiB);
    EXPECT_EQ(r.data, 1 * GiB - 200 * MiB);
    EXPECT_EQ(r.least(), 0u);  // the v2 cgroup above
  }
}

// For each limit: its room falls (another process) while the run stays as
// it is, or the run grows in a figure the limit does not count: the run
// goes on. It grows in the limit's own figure with room left: it goes on.
// It grows into the reserve: it ends. Against the machine and the cgroups
// the run also keeps what it has grown in reserve.
TEST_F(MemoryWatch, EachLimitEndsOnlyTheRunsOwnGrowth) {
  enum Figure { Resident, Space, Data };
  struct Case {
    const char* what;
    Figure counted;
    bool keepsGrowth;                         // the machine's and the cgroups' room
    std::function<void(MemoryWatch&)> setUp;  // 1 GiB of room
    std::function<void(MemoryWatch&, std::uint64_t)> roomTo;  // set by others; null: only by the run
  } cases[] = {
      {"the machine", Resident, true, [](MemoryWatch& t) { t.setAvailable(1 * GiB); },
       [](MemoryWatch& t, std::uint64_t r) { t.setAvailable(r); }},
      {"a v1 cgroup", Resident, true,
       [](MemoryWatch& t) {
         t.setCgroups("4:memory:/job\n0::/\n");
         t.setV1("job", 2 * GiB, 1 * GiB, 0);
       },
       [](MemoryWatch& t, std::uint64_t r) { t.setV1("job", 2 * GiB, 2 * GiB - r, 0); }},
      {"a v2 cgroup", Resident, true,
       [](MemoryWatch& t) {
         t.setCgroups("0::/user/job\n");
         t.setV2("user/job", std::to_string(3 * GiB), 2 * GiB, 0);
       },
       [](MemoryWatch& t, std::uint64_t r) { t.setV2("user/job", std::to_string(3 * GiB), 3 * GiB - r, 0); }},
      {"RLIMIT_AS", Space, false, [](MemoryWatch&) { gAddressLimit = 500 * MiB + 1 * GiB; }, nullptr},
      {"RLIMIT_DATA", Data, false, [](MemoryWatch&) { gDataLimit = 200 * MiB + 1 * GiB; }, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    c.setUp(*this);
    ASSERT_EQ(memwatch::readRoom().least(), 1 * GiB);
    memwatch::ArmedWatch watch;
    EXPECT_FALSE(ends());
    std::uint64_t room = 1 * GiB;  // as the run's own growth leaves it
    auto grow = [&](Figure f, std::uint64_t by) {
      setUse(use.resident + (f == Resident ? by : 0), use.addressSpace + (f == Space ? by : 0),
             use.data + (f == Data ? by : 0));
      if (f != c.counted) return;
      room -= by;
      if (c.roomTo) c.roomTo(*this, room);
    };
    if (c.roomTo) {
      c.roomTo(*this, 10 * MiB);
      EXPECT_FALSE(ends()) << "another process took the room";
      EXPECT_FALSE(ends());
      c.roomTo(*this, room);
    }
    for (Figure other : {Resident, Space, Data}) {
      if (other == c.counted) continue;
      grow(other, 950 * MiB);
      EXPECT_FALSE(ends()) << "grown in a figure the limit does not count";
    }
    grow(c.counted, 300 * MiB);
    EXPECT_FALSE(ends()) << "724 MiB of room left";
    grow(c.counted, c.keepsGrowth ? 100 * MiB : 550 * MiB);
    EXPECT_FALSE(ends()) << (c.keepsGrowth ? "more room left than grown" : "more room than the reserve");
    // The run shrinks and grows back to where it was: not past its most.
    setUse(use.resident - 50 * MiB, use.addressSpace - 50 * MiB, use.data - 50 * MiB);
    EXPECT_FALSE(ends());
    if (c.roomTo) c.roomTo(*this, 20 * MiB);  // by others meanwhile
    setUse(use.resident + 50 * MiB, use.addressSpace + 50 * MiB, use.data + 50 * MiB);
    EXPECT_FALSE(ends()) << "back to its earlier most, not beyond";
    if (c.roomTo) c.roomTo(*this, room);
    grow(c.counted, 60 * MiB);
    EXPECT_TRUE(ends()) << (c.keepsGrowth ? "less room than grown and the reserve" : "grown into the reserve");
    EXPECT_TRUE(ends()) << "and it stays ended";
  }
}

// A run armed while little room is left is not refused: it may use about
// three eighths of that room. With no room at all it is refused at once.
TEST_F(MemoryWatch, ArmingRefusesOnlyARunWithoutRoom) {
  setAvailable(100 * MiB);
  {
    memwatch::ArmedWatch watch;
    setUse(use.resident + 30 * MiB, use.addressSpace, use.data);
    setAvailable(70 * MiB);
    EXPECT_FALSE(ends()) << "a small run in a full machine";
    setUse(use.resident + 25 * MiB, use.addressSpace, use.data);
    setAvailable(45 * MiB);
    EXPECT_TRUE(ends()) << "grown by more than the room it has left";
  }
  EXPECT_FALSE(ends()) << "not armed";
  {
    // A watch within another keeps the outer one's readings and arming.
    memwatch::ArmedWatch outer;
    setUse(use.resident + 10 * MiB, use.addressSpace, use.data);
    setAvailable(1 * MiB);
    {
      memwatch::ArmedWatch inner;  // not refused: the outer one had room
      EXPECT_TRUE(ends()) << "grown with no room left";
    }
    EXPECT_TRUE(ends()) << "the outer watch is still armed";
  }
  EXPECT_FALSE(ends()) << "not armed";
  setAvailable(1 * MiB);
  EXPECT_THROW(memwatch::ArmedWatch(), std::bad_alloc);
  EXPECT_FALSE(ends()) << "a refused watch is not armed";
}

}  // namespace
