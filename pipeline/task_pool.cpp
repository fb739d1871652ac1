#include "pipeline/task_pool.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

void ThreadTasks::runTasks(std::size_t count, const std::function<void(std::size_t)>& task) {
  const std::size_t helpers = std::min<std::size_t>(threads_, count);
  if (helpers <= 1) {
    for (std::size_t i = 0; i < count; ++i) task(i);
    return;
  }
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < count;) task(i);
  };
  std::vector<std::thread> pool;
  pool.reserve(helpers - 1);
  for (std::size_t t = 1; t < helpers; ++t) pool.emplace_back(work);
  work();
  for (std::thread& t : pool) t.join();
}
