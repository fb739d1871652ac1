// A run's searches on worker threads, ahead of the run's steps.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "pipeline/run_procedure.h"

// Splits every search into chunks of windows and searches them on a pool of
// threads, at most one template ahead of the one the run is at (so no more
// site lists are held than the run itself would hold, plus one template's).
// The chunks of a search are joined in window order, which gives exactly
// the sites a single searchBindingSites call finds. No stop flag and no
// events: for runs that are never stopped (the command line).
class ParallelSearch : public SearchAhead {
 public:
  explicit ParallelSearch(unsigned threads);
  ~ParallelSearch() override;
  ParallelSearch(const ParallelSearch&) = delete;
  ParallelSearch& operator=(const ParallelSearch&) = delete;

  void plan(const std::vector<SearchJob>& jobs) override;
  bool take(const SearchJob& job, SiteList& list) override;
  // Starts no further chunk and waits for those being searched.
  void finish() override;

  unsigned threads() const { return threads_; }

 private:
  struct Job;
  struct Chunk {
    std::size_t job;
    std::int64_t first, end;
    // The chunk's sites as (score, begin); the rest follows from the job.
    std::vector<std::pair<double, std::int32_t>> sites;
    bool done = false;
    bool failed = false;  // ran out of memory
  };

  void work();

  unsigned threads_;
  std::vector<std::unique_ptr<Job>> jobs_;
  std::vector<Chunk> chunks_;       // by job, then by window
  std::vector<std::size_t> order_;  // the order in which chunks are worked on
  std::size_t nextChunk_ = 0;       // into order_
  unsigned busy_ = 0;               // chunks being searched now
  std::size_t nextTake_ = 0;
  std::int32_t current_ = 0;  // template number of the last take
  bool quit_ = false;
  std::mutex mutex_;
  std::condition_variable workReady_, chunkDone_;
  std::vector<std::thread> pool_;
};
