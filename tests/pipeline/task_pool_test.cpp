// The pool's order of tasks: by priority, then key, then age (the driver
// takes a record's searches group after group this way), on one thread
// where the order is the pool's alone.
#include <gtest/gtest.h>

#include <cstdint>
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

}  // namespace
