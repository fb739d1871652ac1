// The pool's workers started ahead of its tasks: as many as asked for (at
// most the pool's threads), with no more started by the tasks that come
// meanwhile, and a pool that goes while they start joins every one.
#include <gtest/gtest.h>

#include <barrier>
#include <cstddef>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "pipeline/task_pool.h"

namespace {

TEST(ThreadTasksStart, AsManyWorkersAsAskedForRunTheTasks) {
  struct Case {
    unsigned threads, asked;
    std::size_t workers;  // started once the tasks ran
  };
  const Case cases[] = {{8, 4, 4}, {3, 20, 3}, {6, 1, 1}, {1, 4, 0}, {8, 8, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.threads) + " threads, " + std::to_string(c.asked) + " asked for");
    ThreadTasks pool(c.threads);
    pool.startWorkers(c.asked);
    // As many tasks as workers were asked for, each waiting for all the
    // others: they end only when that many run at once.
    const std::size_t tasks = std::max<std::size_t>(1, c.workers);
    std::barrier meet(static_cast<std::ptrdiff_t>(tasks));
    std::mutex m;
    std::set<std::thread::id> ran;
    std::size_t done = 0;
    for (std::size_t i = 0; i < tasks; ++i)
      pool.add(
          0,
          [&] {
            if (c.workers > 0) meet.arrive_and_wait();
            std::lock_guard<std::mutex> lock(m);
            ran.insert(std::this_thread::get_id());
          },
          [&] { ++done; });
    std::vector<PoolTask> finished;
    while (pool.step(finished))
      for (PoolTask& t : finished) t.done();
    EXPECT_EQ(done, tasks);
    EXPECT_EQ(ran.size(), tasks);
    // The tasks that came while the workers started took those workers.
    EXPECT_EQ(pool.workers(), c.workers);
    if (c.workers == 0) EXPECT_EQ(*ran.begin(), std::this_thread::get_id());
  }
}

TEST(ThreadTasksStart, APoolThatGoesWhileItsWorkersStartJoinsThem) {
  for (int round = 0; round < 50; ++round) {
    ThreadTasks pool(12);
    pool.startWorkers(12);
    EXPECT_LE(pool.workers(), 12u);
  }
  // Asked for again, with workers idle: they start the rest.
  ThreadTasks pool(6);
  pool.startWorkers(2);
  std::barrier two(2);
  std::vector<PoolTask> finished;
  for (int i = 0; i < 2; ++i) pool.add(0, [&] { two.arrive_and_wait(); }, [] {});
  while (pool.step(finished)) {
  }
  EXPECT_EQ(pool.workers(), 2u);
  pool.startWorkers(5);
  std::barrier five(5);
  for (int i = 0; i < 5; ++i) pool.add(0, [&] { five.arrive_and_wait(); }, [] {});
  while (pool.step(finished)) {
  }
  EXPECT_EQ(pool.workers(), 5u);
}

}  // namespace
