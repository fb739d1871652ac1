// Running independent tasks at once on several threads.
#pragma once

#include <cstddef>
#include <functional>

// Runs task(0) .. task(count - 1), at once on several threads where it
// can, and returns when all have run. Lets the reading of a large template
// (the file's bytes and their cleaning) use more than one processor.
class TaskPool {
 public:
  virtual ~TaskPool() = default;
  virtual void runTasks(std::size_t count, const std::function<void(std::size_t)>& task) = 0;
};

// A TaskPool that starts its threads for each call (a call's work is many
// milliseconds, a thread's start some microseconds).
class ThreadTasks : public TaskPool {
 public:
  explicit ThreadTasks(unsigned threads) : threads_(threads ? threads : 1) {}
  void runTasks(std::size_t count, const std::function<void(std::size_t)>& task) override;

 private:
  unsigned threads_;
};
