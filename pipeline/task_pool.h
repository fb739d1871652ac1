// The one pool of threads: the driver's tasks (each with a part that runs on
// a worker and a part handed back to the thread that drives them), and
// batches of independent tasks for the readers of large templates.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

// Runs task(0) .. task(count - 1), at once on several threads where it
// can, and returns when all have run. Lets the reading of a large template
// (the file's bytes and their cleaning) use more than one processor.
class TaskPool {
 public:
  virtual ~TaskPool() = default;
  virtual void runTasks(std::size_t count, const std::function<void(std::size_t)>& task) = 0;
};

// A task of the pool: run on a worker, then done on the thread that drives
// the pool (the one that calls step).
struct PoolTask {
  int priority = 0;  // lower first
  std::uint64_t key = 0;  // lower first among equal priorities
  std::uint64_t order = 0;
  std::function<void()> run;
  std::function<void()> done;
  bool failed = false;  // run threw bad_alloc
  bool operator<(const PoolTask& o) const {  // for the heap: by priority, key, then age
    if (priority != o.priority) return priority > o.priority;
    return key != o.key ? key > o.key : order > o.order;
  }
};

// The threads, started as the tasks need them and kept until the pool goes.
// With one thread no worker is started: step runs the next task on the
// caller's thread.
class ThreadTasks : public TaskPool {
 public:
  explicit ThreadTasks(unsigned threads);
  ~ThreadTasks() override;
  ThreadTasks(const ThreadTasks&) = delete;
  ThreadTasks& operator=(const ThreadTasks&) = delete;

  unsigned threads() const { return threads_; }

  // Starts workers ahead of the tasks, until `workers` run (at most the
  // pool's threads): the tasks added meanwhile count on them rather than
  // start threads in the add calls, one after another before the first
  // task runs (70 microseconds each on a virtual machine, and up to most of
  // a millisecond while other threads fault in fresh pages). The caller
  // starts the first; each new worker starts the next before its first
  // task (an idle one any still missing); the thread that drives the pool
  // starts none in step, so it stays free to hand out the tasks' work.
  void startWorkers(unsigned workers);
  // The workers started so far.
  std::size_t workers() {
    std::lock_guard<std::mutex> lock(mutex_);
    return pool_.size();
  }

  // key orders the tasks of one priority (lower first), age the tasks of
  // one key.
  void add(int priority, std::function<void()> run, std::function<void()> done,
           std::uint64_t key = 0);
  // Tasks added and not yet handed back by step.
  std::size_t inFlight() const { return inFlight_; }
  // Waits until at least one task has finished (with one thread: runs the
  // next one) and hands the finished ones over, for the caller to call
  // their done parts. False when nothing is in flight.
  bool step(std::vector<PoolTask>& finished);

  // A batch of independent tasks on the pool's threads; returns when all
  // have run (a task that ran out of memory throws bad_alloc here, after
  // the others). Not while the pool runs tasks that were added.
  void runTasks(std::size_t count, const std::function<void(std::size_t)>& task) override;

 private:
  void runNext(std::unique_lock<std::mutex>& lock);
  void work();
  // With the lock held: starts one more worker, outside the lock, when
  // fewer run or are being started than startWorkers asked for.
  void startNext(std::unique_lock<std::mutex>& lock);
  // Workers asked for and not yet being started.
  std::size_t workersToStart() const {
    return wanted_ > pool_.size() + creating_ ? wanted_ - pool_.size() - creating_ : 0;
  }

  unsigned threads_;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::priority_queue<PoolTask> ready_;
  std::vector<PoolTask> finished_;
  std::size_t inFlight_ = 0;
  std::size_t idle_ = 0;  // workers waiting for a task
  std::size_t starting_ = 0;  // workers started that have not yet waited for a task
  std::size_t creating_ = 0;  // of those, being started outside the lock
  unsigned wanted_ = 0;       // workers asked for by startWorkers
  std::condition_variable created_;
  std::uint64_t next_ = 0;
  bool quit_ = false;
  std::vector<std::thread> pool_;
};
