#include "pipeline/task_pool.h"

#include <algorithm>
#include <new>
#include <system_error>
#include <utility>

// The workers start as tasks come and find none idle: a thread's start
// (tens of microseconds) then overlaps the others' work, and a short run
// starts no more threads than it has tasks at once.
ThreadTasks::ThreadTasks(unsigned threads) : threads_(std::max(1u, threads)) {
  if (threads_ > 1) pool_.reserve(threads_);
}

ThreadTasks::~ThreadTasks() {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    quit_ = true;
    std::priority_queue<PoolTask>().swap(ready_);
    // A worker being started joins the list before the list is joined.
    created_.wait(lock, [&] { return creating_ == 0; });
  }
  wake_.notify_all();
  for (std::thread& t : pool_) t.join();
}

void ThreadTasks::add(int priority, std::function<void()> run, std::function<void()> done,
                      std::uint64_t key) {
  std::lock_guard<std::mutex> lock(mutex_);
  ready_.push(PoolTask{priority, key, next_++, std::move(run), std::move(done)});
  ++inFlight_;
  // Workers asked for by startWorkers take the task when they come.
  if (threads_ > 1 && idle_ + starting_ + workersToStart() < ready_.size() &&
      pool_.size() + creating_ < threads_) {
    try {
      pool_.emplace_back([this] { work(); });
      ++starting_;  // under the lock: before the worker can count itself started
    } catch (const std::system_error&) {
      // The system gives no more threads: those running take the tasks.
      if (pool_.empty()) throw;
    }
  }
  wake_.notify_one();
}

bool ThreadTasks::step(std::vector<PoolTask>& finished) {
  finished.clear();
  std::unique_lock<std::mutex> lock(mutex_);
  if (inFlight_ == 0) return false;
  if (threads_ == 1) {
    runNext(lock);
  } else {
    done_.wait(lock, [&] { return !finished_.empty(); });
  }
  finished.swap(finished_);
  inFlight_ -= finished.size();
  return true;
}

void ThreadTasks::runTasks(std::size_t count, const std::function<void(std::size_t)>& task) {
  if (threads_ == 1 || count <= 1) {
    for (std::size_t i = 0; i < count; ++i) task(i);
    return;
  }
  for (std::size_t i = 0; i < count; ++i) add(0, [&task, i] { task(i); }, {});
  bool failed = false;
  std::vector<PoolTask> finished;
  while (step(finished))
    for (const PoolTask& t : finished) failed = failed || t.failed;
  if (failed) throw std::bad_alloc();
}

// Takes the first ready task, runs it unlocked and files it as finished.
void ThreadTasks::runNext(std::unique_lock<std::mutex>& lock) {
  PoolTask t = ready_.top();
  ready_.pop();
  lock.unlock();
  try {
    t.run();
  } catch (const std::bad_alloc&) {
    t.failed = true;
  }
  lock.lock();
  finished_.push_back(std::move(t));
}

void ThreadTasks::startWorkers(unsigned workers) {
  if (threads_ == 1) return;
  std::unique_lock<std::mutex> lock(mutex_);
  wanted_ = std::max(wanted_, std::min(workers, threads_));
  // The first of them here; each one started starts the next. (With one
  // being started, that one does.)
  if (creating_ == 0) startNext(lock);
}

void ThreadTasks::startNext(std::unique_lock<std::mutex>& lock) {
  if (quit_ || pool_.size() + creating_ >= wanted_) return;
  ++creating_;
  ++starting_;
  lock.unlock();
  std::thread t;
  try {
    t = std::thread([this] { work(); });
  } catch (const std::system_error&) {
    // The system gives no more threads: the tasks start them as they come.
  }
  lock.lock();
  --creating_;
  if (t.joinable()) {
    pool_.push_back(std::move(t));
  } else {
    --starting_;
    wanted_ = 0;
  }
  created_.notify_all();
  // The next one may be started by an idle worker.
  wake_.notify_all();
}

void ThreadTasks::work() {
  std::unique_lock<std::mutex> lock(mutex_);
  startNext(lock);  // the next one, while this one is still counted as starting
  --starting_;
  for (;;) {
    ++idle_;
    // A task first; with none, a worker asked for when no other is being
    // started (this one counts as idle meanwhile).
    auto mayStart = [&] { return ready_.empty() && workersToStart() > 0 && creating_ == 0; };
    wake_.wait(lock, [&] { return quit_ || !ready_.empty() || mayStart(); });
    if (!quit_ && mayStart()) {
      startNext(lock);
      --idle_;
      continue;
    }
    --idle_;
    if (quit_) return;
    runNext(lock);
    done_.notify_one();
  }
}
