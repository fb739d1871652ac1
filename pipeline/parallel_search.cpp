#include "pipeline/parallel_search.h"

#include <algorithm>
#include <new>

#include "engine/site_scan.h"
#include "pipeline/memory_watch.h"

namespace {
// Chunks are at least this many windows, so the per-chunk work dwarfs the
// hand-over; a search is cut into about four chunks per thread.
constexpr std::int64_t kMinChunkWindows = 1 << 18;
}  // namespace

struct ParallelSearch::Job {
  SearchJob search;
  std::size_t firstChunk = 0, chunkCount = 0;
  bool planned = false;  // uses a shared ScanPlan (else one literal chunk)
  std::once_flag planOnce;
  std::unique_ptr<sitescan::ScanPlan> scanPlan;
  bool taken = false;
};

ParallelSearch::ParallelSearch(unsigned threads) : threads_(std::max(1u, threads)) {}

ParallelSearch::~ParallelSearch() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  workReady_.notify_all();
  for (std::thread& t : pool_) t.join();
}

void ParallelSearch::plan(const std::vector<SearchJob>& jobs) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!jobs_.empty()) return;  // one run per helper
  for (const SearchJob& s : jobs) {
    auto job = std::make_unique<Job>();
    job->search = s;
    const std::int64_t windows = std::max<std::int64_t>(0, s.windowCount());
    job->planned = sitescan::plansSearch(s);
    const std::int64_t size =
        job->planned ? std::max(kMinChunkWindows, windows / (4 * static_cast<std::int64_t>(threads_)) + 1)
                     : std::max<std::int64_t>(windows, 1);
    job->firstChunk = chunks_.size();
    for (std::int64_t a = 0; a < std::max<std::int64_t>(windows, 1); a += size)
      chunks_.push_back({jobs_.size(), a, std::min(a + size, std::max<std::int64_t>(windows, 1)), {}, false});
    job->chunkCount = chunks_.size() - job->firstChunk;
    jobs_.push_back(std::move(job));
  }
  // Work order: template by template, and within a template by window, the
  // template's searches of one stretch one after another, so that the
  // stretch's bytes are still in the cache for the second to fourth search.
  order_.resize(chunks_.size());
  for (std::size_t c = 0; c < chunks_.size(); ++c) order_[c] = c;
  std::stable_sort(order_.begin(), order_.end(), [&](std::size_t a, std::size_t b) {
    const std::int32_t ta = jobs_[chunks_[a].job]->search.templateNumber;
    const std::int32_t tb = jobs_[chunks_[b].job]->search.templateNumber;
    if (ta != tb) return ta < tb;
    return chunks_[a].first < chunks_[b].first;
  });
  if (!jobs_.empty()) current_ = jobs_.front()->search.templateNumber;
  for (unsigned i = 0; i < threads_; ++i) pool_.emplace_back([this] { work(); });
}

void ParallelSearch::work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // Only chunks of the run's current template and the next one start.
    workReady_.wait(lock, [&] {
      return quit_ || (nextChunk_ < order_.size() &&
                       jobs_[chunks_[order_[nextChunk_]].job]->search.templateNumber <= current_ + 1);
    });
    if (quit_) return;
    Chunk& chunk = chunks_[order_[nextChunk_++]];
    Job& job = *jobs_[chunk.job];
    ++busy_;
    lock.unlock();
    const SearchJob& s = job.search;
    std::vector<std::pair<double, std::int32_t>> packed;
    bool failed = false;
    try {
      if (job.planned) std::call_once(job.planOnce, [&] { job.scanPlan = sitescan::planFor(s); });
      sitescan::searchBlocks(s, job.scanPlan.get(), nullptr, chunk.first, chunk.end,
                             [&](const std::vector<BindingSite>& sites) {
                               memwatch::checkMemory();
                               for (const BindingSite& site : sites)
                                 packed.emplace_back(site.score, site.begin);
                             });
      packed.shrink_to_fit();
    } catch (const std::bad_alloc&) {
      // Reported by take(), on the run's thread.
      failed = true;
      std::vector<std::pair<double, std::int32_t>>().swap(packed);
    }
    lock.lock();
    chunk.sites = std::move(packed);
    chunk.failed = failed;
    chunk.done = true;
    --busy_;
    chunkDone_.notify_all();
  }
}

void ParallelSearch::finish() {
  std::unique_lock<std::mutex> lock(mutex_);
  nextChunk_ = order_.size();
  chunkDone_.wait(lock, [&] { return busy_ == 0; });
}

bool ParallelSearch::take(const SearchJob& search, SiteList& list) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Searches are taken in run order; one left out (not asked for) is skipped.
  std::size_t i = nextTake_;
  while (i < jobs_.size() && !sameSearch(jobs_[i]->search, search)) ++i;
  if (i == jobs_.size()) return false;
  nextTake_ = i + 1;
  Job& job = *jobs_[i];
  if (search.templateNumber != current_) {
    current_ = search.templateNumber;
    workReady_.notify_all();
  }
  chunkDone_.wait(lock, [&] {
    for (std::size_t c = job.firstChunk; c < job.firstChunk + job.chunkCount; ++c)
      if (!chunks_[c].done) return false;
    return true;
  });
  for (std::size_t c = job.firstChunk; c < job.firstChunk + job.chunkCount; ++c)
    if (chunks_[c].failed) throw std::bad_alloc();
  // The sites as the search makes them, packed by the list as they come.
  std::size_t total = 0;
  for (std::size_t c = job.firstChunk; c < job.firstChunk + job.chunkCount; ++c)
    total += chunks_[c].sites.size();
  std::vector<SiteList::Packed> run;
  run.reserve(total);
  for (std::size_t c = job.firstChunk; c < job.firstChunk + job.chunkCount; ++c) {
    for (const auto& [score, begin] : chunks_[c].sites) run.push_back(list.pack(siteOf(job.search, begin, score)));
    std::vector<std::pair<double, std::int32_t>>().swap(chunks_[c].sites);
  }
  list.insertPackedRun(run);
  job.scanPlan.reset();
  job.taken = true;
  return true;
}
