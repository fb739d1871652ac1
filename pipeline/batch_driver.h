// The driver of a run, inside the pipeline: its state and its parts, one
// file per job (batch_run.cpp: the run loop and the reading; batch_search.cpp:
// searches, predictions and the templates' buffers; batch_steps.cpp: the
// dialog's step mode).
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/control.h"
#include "engine/products.h"
#include "engine/scan_plan.h"
#include "engine/search_job.h"
#include "input/piece_reader.h"
#include "input/record_buffer.h"
#include "pipeline/batch_run.h"
#include "pipeline/circular_records.h"
#include "pipeline/memory_watch.h"
#include "pipeline/run_procedure.h"
#include "pipeline/task_pool.h"

namespace batchrun {

constexpr std::size_t kDefaultPieceBytes = 1u << 20;
constexpr std::size_t kOneThreadPieceBytes = 192u << 10;
constexpr std::size_t kDefaultChunkBases = 1u << 20;
// Window-searches per search task (windows times searches).
constexpr std::uint64_t kTaskWork = 4u << 20;
// Searches of a task that share each block's encoding, where the panel has
// them: the encoding costs about as much as one search's scan of the block.
constexpr std::size_t kGroupSearches = 32;
// Template bytes held beyond the largest template held.
constexpr std::uint64_t kHeldSlack = 256ull << 20;
// Pieces and copies up to this size may run on the driver's thread.
constexpr std::size_t kSmallTaskBytes = 256u << 10;
// Tasks below these always run on the driver's thread: their work is less
// than the wake-up of a thread that would take them (a file of short
// records or reads makes a copy, a search and a prediction a record: 200,000
// reads of 100 bp took 24 s on 15 threads as tasks, 0.3 s inline).
constexpr std::size_t kTinyTaskBytes = 16u << 10;
constexpr std::uint64_t kTinyTaskWork = 64u << 10;  // window-searches
// What a record held costs besides its bytes (its state, its tasks, its
// place in its piece): about 1.3 KB with one pair, measured over a million
// records of 100 bp.
constexpr std::uint64_t kRecordFixedBytes = 1536;
// The fixed parts of the records that the pieces read ahead may hold.
constexpr std::uint64_t kReadAheadRecordBytes = 32ull << 20;

// A pair's primers as searched.
struct PairPrimers {
  std::string pm1, pm2, rc1, rc2;
};


// ---- tasks ------------------------------------------------------------------

// Copies and predictions first (they free pieces and templates and let
// searches start), then reading (bounded by the pieces out), searches last:
// among them, a record's before the next one's and, within a record, group
// after group of searches (the pool's key), so that each group's pairs are
// predicted while the later groups search.
enum Priority { kCopy = 0, kPredict = 0, kRead = 1, kScan = 1, kSearch = 3 };

// ---- the run's state --------------------------------------------------------------

// A site found by a search, until its pair's prediction: 12 bytes, not the
// 16 of an aligned pair. A run holds every site of a template's searches
// until the template's last chunk is searched (10,000 pairs on 5.4 Mbp:
// about 80 million sites), so these bytes are most of a large panel's
// memory and of its first touches of fresh pages.
struct __attribute__((packed)) FoundSite {
  FoundSite(double s, std::int32_t b) : score(s), begin(b) {}
  double score;
  std::int32_t begin;
};
static_assert(sizeof(FoundSite) == 12);
using Sites = std::vector<FoundSite>;

// The sites of one chunk's searches, span by span of its windows: each
// span's task fills its own lists, and a pair's prediction reads them in
// span order (window order) with no join between.
struct ChunkSites {
  ChunkSites(std::size_t spanCount, std::size_t jobs) : spans(spanCount), sites(spanCount * jobs) {}
  std::size_t spans;
  std::vector<Sites> sites;  // [span * jobs + job]
};

// The prediction's points watch the memory (a pair of short primers can
// make millions of products); the batch run is never stopped from there.
class MemoryControl : public RunControl {
 public:
  // At every upstream site that added products to `products`: one site can
  // pair with thousands of downstream sites. Where none were added the
  // memory did not grow (most sites of a panel pair with nothing: a clock
  // reading at each was a tenth of the prediction). Without a list: at
  // every upstream site.
  explicit MemoryControl(const ProductList* products = nullptr)
      : RunControl(nullptr, 1), products_(products) {}

 protected:
  void processPendingEvent() override {
    if (products_) {
      if (products_->count() == checked_) return;
      checked_ = products_->count();
    }
    memwatch::checkMemory();
  }

 private:
  const ProductList* products_;
  std::int32_t checked_ = 0;
};

// One pair's products on one template, in the order the prediction made
// them, with the stretches of the template their bytes lie in.
struct PairCut {
  std::vector<Product> made;
  std::vector<Stretch> stretches;
};

// Takes the products of a prediction in the order it made them, less those
// the site filter drops (each site's primer as searched: PairPrimers), and
// the stretches of the template they cover; the bytes they hold.
std::uint64_t cutProducts(ProductList& fresh, std::string_view seq, PairCut& cut,
                          const SiteFilter& filter, const PairPrimers& primers);

// The dialog's shared passes over one template (batch_steps.cpp).
struct StepPasses;
struct StepPassesDeleter {
  void operator()(StepPasses* p) const;
};

struct Record {
  std::int32_t number = 0;      // in the run, from 1
  std::size_t file = 0;         // index into templatePaths
  std::string name;
  RecordBuffer* buffer = nullptr;
  std::size_t length = 0;       // bytes placed so far
  bool complete = false;        // its end was seen: length is final
  // Copies: placed bytes become ready when every copy before them is done.
  std::map<std::size_t, std::size_t> copied;  // offset -> length, done but not yet ready
  std::size_t ready = 0;
  std::size_t copiesInFlight = 0;
  // Searches, chunk by chunk of windows.
  std::int64_t launchedTo = 0;
  bool allLaunched = false;
  std::vector<std::unique_ptr<ChunkSites>> chunkSites;  // [chunk]
  std::size_t searchesInFlight = 0;
  std::vector<std::uint32_t> pairSearchesLeft;  // [pair]: its searches' tasks not yet done
  // Predictions.
  bool predicting = false;
  std::size_t predictPerTask = 0;  // pairs per prediction task
  std::size_t predictionsLeft = 0;
  std::vector<char> pairPredicting;  // [pair], where predictions start pair by pair
  // Pairs whose searches are all done and whose prediction is not yet
  // launched, where predictions start pair by pair.
  std::vector<std::uint32_t> pairsReady;
  std::vector<PairCut> cuts;
  bool predicted = false;
  // A record searched as a circle: its junction, made when its searches
  // are done.
  std::unique_ptr<CircleJunction> circle;
  // The dialog's mode with time-sliced events: its searches made so far.
  std::unique_ptr<StepPasses, StepPassesDeleter> passes;
};

class BatchDriver : private TemplateSink {
 public:
  BatchDriver(const RunSettings& settings, const BatchOptions& options,
              const std::vector<PairPrimers>& primers, BatchResult& result)
      : settings_(settings), options_(options), primers_(primers), result_(result),
        reader_(options.split, pieceBytesFor(options)),
        workers_(options.steps ? 1u : std::max(1u, options.threads)) {
    if (options.severalRecords) reader_.refuseSecondRecord(options.severalRecords);
    chunkBases_ = static_cast<std::int64_t>(options.chunkBases ? options.chunkBases : kDefaultChunkBases);
    taskWork_ = options.taskWork ? options.taskWork : kTaskWork;
    maxPiecesOut_ = static_cast<std::size_t>(std::max(1u, options.threads)) + 2;
    if (options.threads <= 1) searchPriority_ = kCopy;
    maxRecordsHeld_ = 4 * static_cast<std::size_t>(std::max(1u, options.threads)) + 8;
    if (options.steps) {
      maxPiecesOut_ = 3;
      searchPriority_ = kCopy;
      // Whole files are all read before the first step; records are read
      // one ahead of the one stepped through.
      maxRecordsHeld_ = options.split == TemplateSplit::WholeFile ? SIZE_MAX : 2;
    }
    const bool single = settings.singlePrimer != 0;
    for (const PairPrimers& p : primers) {
      const std::string* primer[kSearchesPerTemplate] = {&p.pm1, &p.pm2, &p.rc1, &p.rc2};
      for (std::size_t s = 0; s < kSearchesPerTemplate; ++s) {
        SearchJob job;
        job.direction = s < 2 ? Upstream : Downstream;
        job.primer = *primer[s];
        job.threshold = s < 2 ? settings.upThreshold : settings.downThreshold;
        job.primerNumber = s % 2 == 0 ? 1 : 2;
        job.anchor = settings.anchor;
        jobs_.push_back(job);
        const bool searched = !(single && job.primerNumber == 2) && !job.primer.empty();
        searched_.push_back(searched);
        if (searched) {
          if (searchedJobs_.empty() ||
              searchedJobs_.back() / kSearchesPerTemplate != (jobs_.size() - 1) / kSearchesPerTemplate)
            pairBounds_.push_back(searchedJobs_.size());
          maxPrimer_ = std::max(maxPrimer_, job.primer.size());
          searchedJobs_.push_back(jobs_.size() - 1);
        }
      }
    }
    pairBounds_.push_back(searchedJobs_.size());
    plans_.resize(jobs_.size());
    planOnce_ = std::make_unique<std::once_flag[]>(jobs_.size());
  }

  BatchOutcome run(std::string& error);
  // The template buffers' resident bytes (every record buffer made).
  std::uint64_t bufferBytes() const { return tally_.resident; }

  // The plan of search j, made by the first search task that needs it (a
  // plan costs some microseconds, about P^2 bound evaluations: a panel's
  // hundreds are made on the threads, not one after another before the
  // first search); null for a search without one.
  const sitescan::ScanPlan* planOf(std::size_t j) {
    if (!searched_[j] || jobs_[j].primer.size() > sitescan::kMaxPlanPrimer) return nullptr;
    std::call_once(planOnce_[j], [&] {
      plans_[j] = std::make_unique<sitescan::ScanPlan>(jobs_[j].primer, jobs_[j].direction,
                                                       jobs_[j].threshold, jobs_[j].anchor);
    });
    return plans_[j].get();
  }

 private:
  // On one thread (and in the dialog's mode), pieces that stay in the
  // processor's second-level cache while they are read, cleaned and copied;
  // with more, larger pieces keep the reading ahead of the searches.
  static std::size_t pieceBytesFor(const BatchOptions& options) {
    return options.pieceBytes                        ? options.pieceBytes
           : options.steps || options.threads <= 1 ? kOneThreadPieceBytes
                                                     : kDefaultPieceBytes;
  }
  // Scheduling.
  void pump();
  bool openNextFile();
  void issueReads();
  // The pieces read so far to the templates (in the dialog's mode with its
  // reading point after each); false when the run ends.
  bool assemble();
  // The reader's templates (TemplateSink).
  void templateBegins(std::string name) override;
  void templateBytes(const std::shared_ptr<Piece>& piece, const Part& part) override;
  void templateEnds() override;
  void launchSearches(Record& r);
  // The groups of searches of a chunk, of about perTask searches each and
  // of whole pairs where a pair fits in one: group i is searchedJobs_
  // [bounds[i], bounds[i + 1]).
  void groupSearches(std::size_t perTask, std::vector<std::size_t>& bounds) const;
  // Searches per group for a chunk of this many windows.
  std::size_t searchesPerGroup(std::uint64_t windows) const;
  void launchPredictions(Record& r);
  // The prediction of pairs [i0, i1) on the record, as one task.
  void predictPairs(Record& r, std::size_t i0, std::size_t i1);
  // The junction of a record searched as a circle, made once it is whole.
  void prepareCircle(Record& r);
  // Pair i's products across the origin of a circular record, appended to
  // its cut with their sequences; the bytes kept. wanted: which of the
  // pair's searches are made.
  std::uint64_t cutCircleProducts(const Record& r, std::size_t pair, const bool* wanted,
                                  PairCut& cut, RunControl* control);
  void commit();
  // The dialog's mode: the templates that are read, searched step by step.
  bool stepRecords();
  bool stepThrough(Record& r);
  // Whether the front end's events are time-sliced: its searches are then
  // made in shared passes, as the template is read.
  bool sharedPasses();
  // The searches of the record's bytes read so far; false on a stop.
  bool searchAhead(Record& r);
  void stepJobs(const Record& r, std::size_t pair, std::string_view seq, SearchJob* jobs) const;
  bool announced_ = false;
  bool ranInline_ = false;  // a task ran on the driver's thread since the loop last looked
  // A task on the pool, or at once on the driver's thread: a tiny one
  // always, a small one when the pool has nothing else to do (the two
  // thread wake-ups it would cost are more than its work: a run over the
  // lambda genome is a chain of four such tasks).
  enum class Size { Large, Small, Tiny };
  void spawn(Size size, int priority, std::function<void()> run, std::function<void()> done,
             std::uint64_t key = 0) {
    if (workers_.threads() > 1 &&
        (size == Size::Tiny || (size == Size::Small && workers_.inFlight() == 0))) {
      bool failed = false;
      try {
        run();
      } catch (const std::bad_alloc&) {
        failed = true;
      }
      if (failed) fail(kNotEnoughMemoryMessage);
      done();
      ranInline_ = true;
      return;
    }
    workers_.add(priority, std::move(run), std::move(done), key);
  }
  void fail(std::string message) {
    if (!failed_) error_ = std::move(message);
    failed_ = true;
  }
  std::string_view sequenceOf(const Record& r, std::size_t length) const {
    return std::string_view(r.buffer->data(), length);
  }
  RecordBuffer* takeBuffer();
  void releaseBuffer(RecordBuffer* b);
  // Gives back pages of free buffers until the template memory held is
  // within the largest buffer plus the slack; false when it still is not.
  bool dropSparePages();
  // The memory of the template buffers (held and free) and of the largest.
  std::pair<std::uint64_t, std::uint64_t> residentBuffers() const;
  void progress();

  const RunSettings& settings_;
  const BatchOptions& options_;
  const std::vector<PairPrimers>& primers_;
  BatchResult& result_;

  std::vector<SearchJob> jobs_;  // pair i's searches are 4i .. 4i + 3, in run order
  std::vector<bool> searched_;
  std::vector<std::size_t> searchedJobs_;
  // Where each pair's searches begin in searchedJobs_ (pairs with none left
  // out), then its size.
  std::vector<std::size_t> pairBounds_;
  std::vector<std::unique_ptr<sitescan::ScanPlan>> plans_;
  std::unique_ptr<std::once_flag[]> planOnce_;
  std::size_t maxPrimer_ = 0;
  std::int64_t chunkBases_;
  std::uint64_t taskWork_;  // window-searches per search task
  std::size_t maxPiecesOut_;
  std::size_t maxRecordsHeld_;  // templates read and not yet done (each has a buffer)
  std::uint64_t slack_ = kHeldSlack;
  // On one thread a chunk is searched as soon as it is ready, while its
  // bytes are still in the cache; with more, reading goes first so that
  // every thread has work.
  int searchPriority_ = kSearch;

  std::size_t nextFile_ = 0;
  std::size_t fileIndex_ = 0;  // of the file being read (or last read)
  // The template files, read in pieces and split; the state of the file
  // being read.
  PieceReader reader_;
  Record* current_ = nullptr;  // the template being read
  // The buffer of the last template read to its end while it is held, and
  // its length: the pages past its bytes serve the next template.
  RecordBuffer* ended_ = nullptr;
  std::size_t endedLength_ = 0;
  std::deque<std::unique_ptr<Record>> records_;  // not yet committed, in order
  std::int32_t recordCount_ = 0;
  BufferTally tally_;  // of every buffer below
  std::vector<std::unique_ptr<RecordBuffer>> buffers_;  // every buffer made
  std::vector<RecordBuffer*> freeBuffers_;   // free, with pages and address space kept
  std::vector<RecordBuffer*> emptyBuffers_;  // free, holding nothing
  std::uint64_t bytesBefore_ = 0, bytesTotal_ = 0;
  bool failed_ = false;
  bool stopped_ = false;
  std::string error_;
  // Last: destroyed first, so no task runs once the state above goes.
  ThreadTasks workers_;
};

}  // namespace batchrun
