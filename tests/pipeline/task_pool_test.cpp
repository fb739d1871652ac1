// The pool: its order of tasks, by priority, then key, then age (the driver
// takes a record's searches group after group this way), on one thread where
// the order is the pool's alone; and its workers started ahead of its tasks:
// as many as asked for (at most the pool's threads), with no more started by
// the tasks that come meanwhile, and a pool that goes while they start joins
// every one.
#include <gtest/gtest.h>

#include <barrier>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "pipeline/task_pool.h"

namespace {

TEST(ThreadTasks, OneThreadRunsTasksByPriorityThenKeyThenAge) {
  struct Task {
    int priority;
    std::uint64_t key;
  };
  // Added in this order; run in the order of `expected`.
  const Task tasks[] = {
      {3, (2ull << 32) | 0},  // 0: a later record's first group
      {3, (1ull << 32) | 1},  // 1: the first record's second group
      {3, (1ull << 32) | 0},  // 2: the first record's first group
      {0, 0},                 // 3: a prediction
      {1, 0},                 // 4: a read
      {3, (1ull << 32) | 0},  // 5: the first group again, a later chunk
      {3, (1ull << 32) | 1},  // 6
      {0, 0},                 // 7: a prediction added later
      {1, 0},                 // 8
  };
  const std::vector<int> expected = {3, 7, 4, 8, 2, 5, 1, 6, 0};
  ThreadTasks pool(1);
  std::vector<int> ran, done;
  for (int i = 0; i < static_cast<int>(std::size(tasks)); ++i)
    pool.add(tasks[i].priority, [&ran, i] { ran.push_back(i); }, [&done, i] { done.push_back(i); },
             tasks[i].key);
  std::vector<PoolTask> finished;
  while (pool.step(finished))
    for (PoolTask& t : finished) t.done();
  EXPECT_EQ(ran, expected);
  EXPECT_EQ(done, expected);
  EXPECT_EQ(pool.inFlight(), 0u);
}

TEST(ThreadTasks, ALaterTaskOfHigherPriorityRunsBeforeTheQueuedOnes) {
  // A task added while others wait goes by its priority: a prediction added
  // after searches were queued runs before the searches not yet started.
  ThreadTasks pool(1);
  std::vector<int> ran;
  pool.add(3, [&] { ran.push_back(0); }, {}, 5);
  pool.add(3, [&] { ran.push_back(1); }, {}, 5);
  std::vector<PoolTask> finished;
  ASSERT_TRUE(pool.step(finished));  // runs search 0
  pool.add(0, [&] { ran.push_back(2); }, {});
  while (pool.step(finished)) {
  }
  EXPECT_EQ(ran, (std::vector<int>{0, 2, 1}));
}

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
