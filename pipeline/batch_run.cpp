// The streamed run. One driver (the caller's thread) owns every decision;
// workers run its tasks: reading a piece of a file, splitting and cleaning
// it, copying its cleaned bytes into their template's buffer, searching a
// chunk of a template with a group of searches, predicting one pair's
// products on a finished template. Results are joined in template and
// window order, so they do not depend on the threads.
#include "pipeline/batch_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <queue>
#include <thread>
#include <tuple>
#include <utility>

#include "engine/alphabet.h"
#include "engine/scan_plan.h"
#include "engine/site_scan.h"
#include "engine/sites.h"
#include "input/byte_source.h"
#include "input/decompress.h"
#include "pipeline/memory_watch.h"
#include "input/record_buffer.h"
#include "pipeline/run_procedure.h"
#include "input/template_parse.h"
#include "input/template_reader.h"

namespace {

constexpr std::size_t kDefaultPieceBytes = 1u << 20;
constexpr std::size_t kOneThreadPieceBytes = 192u << 10;
constexpr std::size_t kDefaultChunkBases = 1u << 20;
// Window-searches per search task (windows times searches).
constexpr std::uint64_t kTaskWork = 4u << 20;
// Template bytes held beyond the largest template held.
constexpr std::uint64_t kHeldSlack = 256ull << 20;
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
// searches start), then reading (bounded by the pieces out), searches last.
enum Priority { kCopy = 0, kPredict = 0, kRead = 1, kScan = 1, kSearch = 3 };

struct Task {
  int priority = kRead;
  std::uint64_t order = 0;
  std::function<void()> run;   // on a worker
  std::function<void()> done;  // on the driver, after run
  bool failed = false;         // run threw bad_alloc
  bool operator<(const Task& o) const {  // for the heap: by priority, then age
    return priority != o.priority ? priority > o.priority : order > o.order;
  }
};

// Runs tasks on worker threads (or, with one thread, on the driver's).
class Workers {
 public:
  explicit Workers(unsigned threads) : threads_(std::max(1u, threads)) {
    if (threads_ > 1)
      for (unsigned i = 0; i < threads_; ++i) pool_.emplace_back([this] { work(); });
  }
  ~Workers() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
      std::priority_queue<Task>().swap(ready_);
    }
    wake_.notify_all();
    for (std::thread& t : pool_) t.join();
  }

  void add(int priority, std::function<void()> run, std::function<void()> done) {
    std::lock_guard<std::mutex> lock(mutex_);
    ready_.push(Task{priority, next_++, std::move(run), std::move(done)});
    ++inFlight_;
    wake_.notify_one();
  }
  std::size_t inFlight() const { return inFlight_; }

  // Waits until at least one task has finished (with one thread: runs the
  // next one) and hands the finished ones to the driver. False when nothing
  // is in flight.
  bool step(std::vector<Task>& finished) {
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

 private:
  // Takes the first ready task, runs it unlocked and files it as finished.
  void runNext(std::unique_lock<std::mutex>& lock) {
    Task t = ready_.top();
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
  void work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return quit_ || !ready_.empty(); });
      if (quit_) return;
      runNext(lock);
      done_.notify_one();
    }
  }

  unsigned threads_;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::priority_queue<Task> ready_;
  std::vector<Task> finished_;
  std::size_t inFlight_ = 0;
  std::uint64_t next_ = 0;
  bool quit_ = false;
  std::vector<std::thread> pool_;
};

// ---- pieces of a file's text ----------------------------------------------------

// How a file's text is split and cleaned: records at each line that begins
// with ">", one template with a header line, one template without (digits
// and blanks dropped too).
enum class Layout { Records, Header, Bare };

// The raw bytes [begin, end) of a piece and how many of them the cleaning
// keeps.
struct Part {
  std::size_t begin = 0, end = 0, kept = 0;
};

struct RecordStart {
  std::size_t at = 0;         // the ">" in the piece
  std::string name;           // header text in the piece, without carriage returns
  bool headerClosed = false;  // its line feed is in the piece
  Part sequence;              // after the header line, up to the next start
};

struct Piece {
  std::uint64_t number = 0;  // in its file
  std::uint64_t offset = 0;  // of raw[0] in the file's text
  std::unique_ptr<char[]> buffer;
  char* raw = nullptr;  // buffer + 1: buffer[0] is the byte before the piece
  std::size_t size = 0;
  char before = '\n';
  // From the scan:
  Part prefix, rest;  // before the first line feed and start, and from there to the first start
  bool hasLineFeed = false;
  std::vector<RecordStart> starts;
  std::size_t copiesLeft = 0;
};

void scanPiece(Piece& p, Layout layout) {
  const char* raw = p.raw;
  const std::size_t n = p.size;
  const bool bare = layout == Layout::Bare;
  std::vector<std::size_t> at;
  if (layout == Layout::Records) {
    if (n > 0 && raw[0] == '>' && p.before == '\n') at.push_back(0);
    for (std::size_t i = 1; i < n;) {
      const void* hit = std::memchr(raw + i, '>', n - i);
      if (!hit) break;
      i = static_cast<std::size_t>(static_cast<const char*>(hit) - raw);
      if (raw[i - 1] == '\n') at.push_back(i);
      ++i;
    }
  } else if (layout == Layout::Header && p.offset == 0 && n > 0) {
    at.push_back(0);
  }
  const std::size_t firstStart = at.empty() ? n : at[0];
  const void* lf = n ? std::memchr(raw, '\n', n) : nullptr;
  p.hasLineFeed = lf != nullptr;
  std::size_t prefixEnd = 0;
  if (!bare) {
    prefixEnd = lf ? std::min(firstStart, static_cast<std::size_t>(static_cast<const char*>(lf) - raw))
                   : firstStart;
  }
  for (std::size_t k = 0; k < at.size(); ++k) {
    RecordStart s;
    s.at = at[k];
    const std::size_t next = k + 1 < at.size() ? at[k + 1] : n;
    const void* end = std::memchr(raw + s.at, '\n', next - s.at);
    const std::size_t headerEnd = end ? static_cast<std::size_t>(static_cast<const char*>(end) - raw) : next;
    s.headerClosed = end != nullptr;
    for (std::size_t i = s.at + 1; i < headerEnd; ++i)
      if (raw[i] != '\r') s.name.push_back(raw[i]);
    s.sequence.begin = headerEnd;
    p.starts.push_back(std::move(s));
  }
  // The kept bytes of each part; they are cleaned on their way into their
  // template.
  auto part = [&](std::size_t begin, std::size_t end) {
    return Part{begin, end, countTemplateBytes(raw + begin, end - begin, bare)};
  };
  p.prefix = part(0, prefixEnd);
  p.rest = part(prefixEnd, firstStart);
  for (std::size_t k = 0; k < p.starts.size(); ++k) {
    const std::size_t next = k + 1 < p.starts.size() ? p.starts[k + 1].at : n;
    p.starts[k].sequence = part(p.starts[k].sequence.begin, next);
  }
}

// ---- the run's state --------------------------------------------------------------

using Sites = std::vector<std::pair<double, std::int32_t>>;  // (score, begin)

// The prediction's points watch the memory (a pair of short primers can
// make millions of products); the batch run is never stopped from there.
class MemoryControl : public RunControl {
 public:
  // At every upstream site: one site can pair with thousands of downstream
  // sites, and a clock reading is all a check costs between readings.
  MemoryControl() : RunControl(nullptr, 1) {}

 protected:
  void processPendingEvent() override { memwatch::checkMemory(); }
};

// One pair's products on one template, in the order the prediction made
// them, with their sequences.
struct PairCut {
  std::vector<Product> made;
  ProductSequences sequences;
};

struct Record {
  std::int32_t number = 0;      // in the run, from 1
  std::uint64_t numberInFile = 0;
  std::string name;
  RecordBuffer* buffer = nullptr;
  std::size_t length = 0;       // bytes placed so far
  std::uint64_t rawStart = 0;   // text offset of its ">"
  bool complete = false;        // its end was seen: length is final
  // Copies: placed bytes become ready when every copy before them is done.
  std::map<std::size_t, std::size_t> copied;  // offset -> length, done but not yet ready
  std::size_t ready = 0;
  std::size_t copiesInFlight = 0;
  // Searches, chunk by chunk of windows.
  std::int64_t launchedTo = 0;
  bool allLaunched = false;
  std::vector<std::unique_ptr<std::vector<Sites>>> chunkSites;  // [chunk][job]
  std::size_t searchesInFlight = 0;
  std::vector<std::uint32_t> pairSearchesLeft;  // [pair]: its searches' tasks in flight
  // Predictions.
  bool predicting = false;
  std::size_t predictPerTask = 0;  // pairs per prediction task
  std::size_t predictionsLeft = 0;
  std::vector<char> pairPredicting;  // [pair], where predictions start pair by pair
  std::vector<PairCut> cuts;
  bool predicted = false;
};

struct FileState {
  std::size_t index = 0;
  std::string path;
  int fd = -1;
  bool regular = false;
  std::uint64_t size = 0;
  Compression kind = Compression::None;
  bool stream = false;  // read through a ByteSource, one piece after another
  std::unique_ptr<ByteSource> text;
  bool layoutKnown = false;
  Layout layout = Layout::Bare;
  std::uint64_t nextOffset = 0;  // of the next piece to read
  std::uint64_t piecesIssued = 0;
  bool readEnded = false;
  bool streamBusy = false;
  char lastByte = '\n';  // of the last piece read from a stream
  std::uint64_t nextAssemble = 0;
  std::map<std::uint64_t, std::unique_ptr<Piece>> scanned;
  std::size_t piecesOut = 0;  // read and not yet assembled
  Record* current = nullptr;
  bool openHeader = false;
  std::uint64_t records = 0;
  std::uint64_t textBytes = 0;  // assembled
  bool any = false;             // a template was started
  ~FileState() {
    text.reset();
    if (fd >= 0) ::close(fd);
  }
};

class BatchDriver {
 public:
  BatchDriver(const RunSettings& settings, const BatchOptions& options,
              const std::vector<PairPrimers>& primers, BatchResult& result)
      : settings_(settings), options_(options), primers_(primers), result_(result),
        workers_(std::max(1u, options.threads)) {
    // On one thread, pieces that stay in the processor's second-level cache
    // while they are read, cleaned and copied; with more, larger pieces keep
    // the reading ahead of the searches.
    pieceBytes_ = options.pieceBytes         ? options.pieceBytes
                  : options.threads <= 1 ? kOneThreadPieceBytes
                                         : kDefaultPieceBytes;
    chunkBases_ = static_cast<std::int64_t>(options.chunkBases ? options.chunkBases : kDefaultChunkBases);
    maxPiecesOut_ = static_cast<std::size_t>(std::max(1u, options.threads)) + 2;
    if (options.threads <= 1) searchPriority_ = kCopy;
    maxRecordsHeld_ = 4 * static_cast<std::size_t>(std::max(1u, options.threads)) + 8;
    const bool single = settings.singlePrimer != 0;
    for (const PairPrimers& p : primers) {
      const std::string* primer[kSearchesPerTemplate] = {&p.pm1, &p.pm2, &p.rc1, &p.rc2};
      for (std::size_t s = 0; s < kSearchesPerTemplate; ++s) {
        SearchJob job;
        job.direction = s < 2 ? Upstream : Downstream;
        job.primer = *primer[s];
        job.threshold = s < 2 ? settings.upThreshold : settings.downThreshold;
        job.primerNumber = s % 2 == 0 ? 1 : 2;
        jobs_.push_back(job);
        const bool searched = !(single && job.primerNumber == 2) && !job.primer.empty();
        searched_.push_back(searched);
        if (searched) {
          maxPrimer_ = std::max(maxPrimer_, job.primer.size());
          searchedJobs_.push_back(jobs_.size() - 1);
        }
      }
    }
    plans_.resize(jobs_.size());
    planOnce_ = std::make_unique<std::once_flag[]>(jobs_.size());
  }

  BatchOutcome run(std::string& error);

  // The plan of search j, made by the first search task that needs it (a
  // plan costs some microseconds, about P^2 bound evaluations: a panel's
  // hundreds are made on the threads, not one after another before the
  // first search); null for a search without one.
  const sitescan::ScanPlan* planOf(std::size_t j) {
    if (!searched_[j] || jobs_[j].primer.size() > sitescan::kMaxPlanPrimer) return nullptr;
    std::call_once(planOnce_[j], [&] {
      plans_[j] = std::make_unique<sitescan::ScanPlan>(jobs_[j].primer, jobs_[j].direction, jobs_[j].threshold);
    });
    return plans_[j].get();
  }

 private:
  // Scheduling.
  void pump();
  bool openNextFile();
  void issueReads();
  void assemble(FileState& f);
  void placePart(FileState& f, Piece& piece, const Part& part);
  void startRecord(FileState& f, std::uint64_t rawStart, std::string name);
  void endRecord(FileState& f);
  void launchSearches(Record& r);
  void launchPredictions(Record& r);
  void commit();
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
  std::unique_ptr<char[]> takePieceBuffer();
  void progress();

  const RunSettings& settings_;
  const BatchOptions& options_;
  const std::vector<PairPrimers>& primers_;
  BatchResult& result_;

  std::vector<SearchJob> jobs_;  // pair i's searches are 4i .. 4i + 3, in run order
  std::vector<bool> searched_;
  std::vector<std::size_t> searchedJobs_;
  std::vector<std::unique_ptr<sitescan::ScanPlan>> plans_;
  std::unique_ptr<std::once_flag[]> planOnce_;
  std::size_t maxPrimer_ = 0;
  std::size_t pieceBytes_;
  std::int64_t chunkBases_;
  std::size_t maxPiecesOut_;
  std::size_t maxRecordsHeld_;  // templates read and not yet done (each has a buffer)
  std::uint64_t slack_ = kHeldSlack;
  // On one thread a chunk is searched as soon as it is ready, while its
  // bytes are still in the cache; with more, reading goes first so that
  // every thread has work.
  int searchPriority_ = kSearch;

  std::size_t nextFile_ = 0;
  std::unique_ptr<FileState> file_;  // the file being read
  std::deque<std::unique_ptr<Record>> records_;  // not yet committed, in order
  std::int32_t recordCount_ = 0;
  BufferTally tally_;  // of every buffer below
  std::vector<std::unique_ptr<RecordBuffer>> buffers_;  // every buffer made
  std::vector<RecordBuffer*> freeBuffers_;   // free, with pages and address space kept
  std::vector<RecordBuffer*> emptyBuffers_;  // free, holding nothing
  std::vector<std::unique_ptr<char[]>> freePieces_;
  std::uint64_t bytesBefore_ = 0, bytesTotal_ = 0;
  bool failed_ = false;
  bool stopped_ = false;
  std::string error_;
  // Last: destroyed first, so no task runs once the state above goes.
  Workers workers_;
};

RecordBuffer* BatchDriver::takeBuffer() {
  // A buffer costs nothing until its record's first bytes: a record that
  // ends in the piece it starts in then takes exactly its bytes, one that
  // may grow takes address space (see RecordBuffer).
  RecordBuffer* b = nullptr;
  if (!freeBuffers_.empty()) {
    // The one with the most pages already in place (there are few: only
    // buffers that grew keep their pages).
    auto best = std::max_element(freeBuffers_.begin(), freeBuffers_.end(),
                                 [](RecordBuffer* a, RecordBuffer* b) { return a->resident() < b->resident(); });
    b = *best;
    *best = freeBuffers_.back();
    freeBuffers_.pop_back();
  } else if (!emptyBuffers_.empty()) {
    b = emptyBuffers_.back();
    emptyBuffers_.pop_back();
  } else {
    buffers_.push_back(std::make_unique<RecordBuffer>(&tally_));
    b = buffers_.back().get();
  }
  b->startRecord();
  return b;
}

std::pair<std::uint64_t, std::uint64_t> BatchDriver::residentBuffers() const {
  return {tally_.resident, tally_.largest};
}

void BatchDriver::releaseBuffer(RecordBuffer* b) {
  if (b->growable()) {
    freeBuffers_.push_back(b);
  } else {
    // A record's own bytes: given back at once.
    b->dropPages();
    emptyBuffers_.push_back(b);
  }
  dropSparePages();
}

bool BatchDriver::dropSparePages() {
  // Pages of free buffers are kept for the next templates only as far as
  // the total stays within the largest buffer plus the slack.
  auto [held, largest] = residentBuffers();
  while (held > largest + slack_ && !freeBuffers_.empty()) {
    RecordBuffer* b = freeBuffers_.back();
    freeBuffers_.pop_back();
    b->dropPages();
    emptyBuffers_.push_back(b);
    std::tie(held, largest) = residentBuffers();
  }
  return held <= largest + slack_;
}

std::unique_ptr<char[]> BatchDriver::takePieceBuffer() {
  if (!freePieces_.empty()) {
    std::unique_ptr<char[]> b = std::move(freePieces_.back());
    freePieces_.pop_back();
    return b;
  }
  return std::make_unique_for_overwrite<char[]>(pieceBytes_ + 1);
}

void BatchDriver::progress() {
  if (!options_.progress) return;
  BatchProgress p;
  p.file = file_ ? file_->index : (nextFile_ ? nextFile_ - 1 : 0);
  p.templateNumber = recordCount_;
  std::uint64_t at = 0;
  if (file_) {
    if (file_->stream && file_->fd >= 0) {
      const off_t pos = ::lseek(file_->fd, 0, SEEK_CUR);
      at = pos > 0 ? static_cast<std::uint64_t>(pos) : 0;
    } else {
      at = file_->textBytes;
    }
  }
  p.bytesRead = bytesBefore_ + at;
  p.bytesTotal = bytesTotal_;
  options_.progress(p);
}

bool BatchDriver::openNextFile() {
  const std::size_t files = std::min<std::size_t>(
      static_cast<std::size_t>(std::max(settings_.templateCount, 0)), settings_.templatePaths.size());
  if (nextFile_ >= files) return false;
  auto f = std::make_unique<FileState>();
  f->index = nextFile_;
  f->path = settings_.templatePaths[nextFile_++];
  const std::string& path = f->path;
  struct stat st {};
  std::string error;
  f->fd = openTemplateFile(path, st, error);
  if (f->fd < 0) {
    fail(std::move(error));
    return false;
  }
  f->regular = S_ISREG(st.st_mode);
  if (f->regular) f->size = static_cast<std::uint64_t>(st.st_size);
  const bool whole = options_.split == TemplateSplit::WholeFile;
  if (whole && f->regular && f->size >= kMaxTemplateFileBytes) {
    fail(templateReadMessage(path, wholeTooLargeWhat(false)));
    return false;
  }
  char magic[kMagicBytes] = {};
  const ssize_t got = f->regular ? ::pread(f->fd, magic, sizeof magic, 0) : -1;
  if (f->regular && got < 0) {
    fail(templateReadMessage(path, std::string("reading failed (") + std::strerror(errno) + ")"));
    return false;
  }
  f->kind = got > 0 ? compressionOf(std::string_view(magic, static_cast<std::size_t>(got)))
                    : Compression::None;
  if (f->regular && f->kind == Compression::None) {
    f->layoutKnown = true;
    const bool header = got > 0 && magic[0] == '>';
    f->layout = header ? (whole ? Layout::Header : Layout::Records) : Layout::Bare;
    if (f->layout == Layout::Bare && f->size >= kMaxTemplateFileBytes) {
      fail(templateReadMessage(path, wholeTooLargeWhat(false)));
      return false;
    }
  } else {
    f->stream = true;
    f->text = openDecompressed(fileSource(f->fd, path), f->kind);
  }
  bytesTotal_ += f->size;
  file_ = std::move(f);
  return true;
}

void BatchDriver::issueReads() {
  FileState& f = *file_;
  // Template memory beyond the largest buffer waits for templates to go;
  // the pages of free buffers go first.
  const bool room = dropSparePages();
  // Read-ahead bounded by bytes where records are short: a piece of 1 MiB
  // holds ten thousand records of 100 bp, whose fixed parts are ten times
  // their bytes. Until the file's first piece is in, records may be short.
  std::size_t piecesAhead = maxPiecesOut_;
  const std::uint64_t perPiece = f.nextAssemble ? f.records / f.nextAssemble : 0;
  if (f.nextAssemble == 0) {
    piecesAhead = std::min<std::size_t>(piecesAhead, 2);
  } else if (perPiece * kRecordFixedBytes * maxPiecesOut_ > kReadAheadRecordBytes) {
    piecesAhead = static_cast<std::size_t>(
        std::max<std::uint64_t>(1, kReadAheadRecordBytes / (perPiece * kRecordFixedBytes)));
  }
  while (!f.readEnded && !failed_ && f.piecesOut < piecesAhead && room &&
         records_.size() < maxRecordsHeld_) {
    if (f.stream && f.streamBusy) return;
    auto piece = std::make_unique<Piece>();
    piece->number = f.piecesIssued++;
    piece->offset = f.nextOffset;
    piece->buffer = takePieceBuffer();
    piece->raw = piece->buffer.get() + 1;
    ++f.piecesOut;
    Piece* p = piece.release();
    if (!f.stream) {
      const std::uint64_t left = f.size - f.nextOffset;
      p->size = static_cast<std::size_t>(std::min<std::uint64_t>(left, pieceBytes_));
      f.nextOffset += p->size;
      if (f.nextOffset >= f.size) f.readEnded = true;
      auto error = std::make_shared<int>(0);
      workers_.add(
          kRead,
          [p, &f, error] {
            // With the byte before it, for the line-start test.
            const std::uint64_t from = p->offset ? p->offset - 1 : 0;
            char* into = p->offset ? p->buffer.get() : p->raw;
            std::size_t want = p->size + (p->offset ? 1 : 0), have = 0;
            while (have < want) {
              const ssize_t got = ::pread(f.fd, into + have, want - have, static_cast<off_t>(from + have));
              if (got < 0 && errno == EINTR) continue;
              if (got <= 0) {
                *error = got < 0 ? errno : -1;
                return;
              }
              have += static_cast<std::size_t>(got);
            }
            if (p->offset) p->before = p->buffer[0];
            scanPiece(*p, f.layout);
          },
          [this, p, &f, error] {
            std::unique_ptr<Piece> piece(p);
            if (*error) {
              fail(templateReadMessage(
                  f.path, *error > 0 ? std::string("reading failed (") + std::strerror(*error) + ")"
                                     : std::string("reading failed (the file became shorter while it was read)")));
              return;
            }
            f.scanned[piece->number] = std::move(piece);
          });
    } else {
      f.streamBusy = true;
      p->before = f.lastByte;
      auto got = std::make_shared<std::size_t>(0);
      workers_.add(
          kRead,
          [p, &f, this, got] {
            std::size_t have = 0;
            while (have < pieceBytes_) {
              const std::size_t n = f.text->read(p->raw + have, pieceBytes_ - have);
              if (n == 0) break;
              have += n;
            }
            *got = have;
          },
          [this, p, &f, got] {
            f.streamBusy = false;
            p->size = *got;
            f.nextOffset += p->size;
            if (p->size < pieceBytes_) f.readEnded = true;
            if (f.text->failed()) {
              delete p;
              fail(templateReadMessage(f.path, f.text->reason()));
              return;
            }
            if (p->size) f.lastByte = p->raw[p->size - 1];
            if (failed_) {
              delete p;
              return;
            }
            if (!f.layoutKnown) {
              f.layoutKnown = true;
              const bool header = p->size > 0 && p->raw[0] == '>';
              f.layout = header ? (options_.split == TemplateSplit::WholeFile ? Layout::Header : Layout::Records)
                                : Layout::Bare;
            }
            const bool whole = f.layout != Layout::Records;
            if (whole && f.nextOffset >= kMaxTemplateFileBytes) {
              delete p;
              fail(templateReadMessage(f.path, wholeTooLargeWhat(f.kind != Compression::None)));
              return;
            }
            const Layout layout = f.layout;
            workers_.add(
                kScan, [p, layout] { scanPiece(*p, layout); },
                [p, &f] { f.scanned[p->number] = std::unique_ptr<Piece>(p); });
          });
      return;
    }
  }
}

void BatchDriver::startRecord(FileState& f, std::uint64_t rawStart, std::string name) {
  if (f.current) endRecord(f);
  auto r = std::make_unique<Record>();
  r->number = ++recordCount_;
  r->numberInFile = ++f.records;
  r->name = std::move(name);
  r->rawStart = rawStart;
  r->buffer = takeBuffer();
  r->pairSearchesLeft.assign(primers_.size(), 0);
  r->pairPredicting.assign(primers_.size(), 0);
  f.current = r.get();
  f.any = true;
  records_.push_back(std::move(r));
  progress();
}

void BatchDriver::endRecord(FileState& f) {
  Record& r = *f.current;
  f.current = nullptr;
  if (f.openHeader) {
    // A header line without a line feed at the end of the file: nothing is
    // removed, the name is empty and the ">" line is the sequence.
    f.openHeader = false;
    std::string seq = ">" + r.name;
    for (char& c : seq)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    r.name.clear();
    r.buffer->reserve(seq.size());
    std::memcpy(r.buffer->data() + r.length, seq.data(), seq.size());
    r.length += seq.size();
    r.ready = r.length;
  }
  r.complete = true;
  r.buffer->finish(r.length);
  // Pages a longer template left in a reused buffer stay for the next one
  // (fresh pages cost the system's zeroing: 9 % of a one-thread run over a
  // human-sized genome); releaseBuffer keeps the total within its bound.
  launchSearches(r);
}

void BatchDriver::placePart(FileState& f, Piece& piece, const Part& part) {
  if (part.kept == 0 || failed_) return;
  Record& r = *f.current;
  const std::size_t at = r.length;
  // The most the record can become: these bytes when a record starts right
  // after them in the piece, else up to the rest of the file.
  const char* raw = piece.raw;
  const bool ends = f.layout == Layout::Records && part.end < piece.size && raw[part.end] == '>' &&
                    raw[part.end - 1] == '\n';
  const std::size_t most = ends       ? at + part.kept
                           : f.stream ? SIZE_MAX
                                      : at + part.kept + static_cast<std::size_t>(f.size - (piece.offset + part.end));
  // Refused memory ends the run here, not by an exception through
  // assemble(): the copies of the piece's earlier parts still read it.
  try {
    r.buffer->reserve(at + part.kept, most);
  } catch (const std::bad_alloc&) {
    fail(kNotEnoughMemoryMessage);
    return;
  }
  r.length += part.kept;
  ++r.copiesInFlight;
  ++piece.copiesLeft;
  const char* from = piece.raw + part.begin;
  const std::size_t rawBytes = part.end - part.begin;
  char* to = r.buffer->data() + at;
  const std::size_t n = part.kept;
  const bool bare = f.layout == Layout::Bare;
  Record* rec = &r;
  Piece* pc = &piece;
  workers_.add(
      kCopy, [from, rawBytes, to, n, bare] { cleanTemplateBytesInto(from, rawBytes, to, n, bare); },
      [this, rec, pc, at, n] {
        --rec->copiesInFlight;
        rec->copied[at] = n;
        while (!rec->copied.empty() && rec->copied.begin()->first == rec->ready) {
          rec->ready += rec->copied.begin()->second;
          rec->copied.erase(rec->copied.begin());
        }
        if (--pc->copiesLeft == 0) {
          freePieces_.push_back(std::move(pc->buffer));
          delete pc;
        }
        launchSearches(*rec);
      });
}

void BatchDriver::assemble(FileState& f) {
  for (auto it = f.scanned.find(f.nextAssemble); it != f.scanned.end() && !failed_;
       it = f.scanned.find(f.nextAssemble)) {
    std::unique_ptr<Piece> owned = std::move(it->second);
    f.scanned.erase(it);
    ++f.nextAssemble;
    --f.piecesOut;
    Piece& p = *owned;
    // The pieces' copies own them from here; one guard copy keeps the piece
    // until every part has been placed.
    ++p.copiesLeft;
    if (f.layout == Layout::Bare && !f.current) startRecord(f, 0, "Template_01");
    if (f.current) {
      if (f.openHeader) {
        // The piece continues a header line up to its first line feed.
        for (std::size_t i = 0; i < p.prefix.end; ++i)
          if (p.raw[i] != '\r') f.current->name.push_back(p.raw[i]);
        if (p.hasLineFeed) {
          f.openHeader = false;
          placePart(f, p, p.rest);
        }
      } else {
        placePart(f, p, p.prefix);
        placePart(f, p, p.rest);
      }
    }
    for (RecordStart& s : p.starts) {
      if (f.current && p.offset + s.at - f.current->rawStart >= kMaxTemplateFileBytes) {
        fail(recordTooLargeMessage(f.path, f.current->numberInFile, f.current->name.substr(0, 1000)));
        break;
      }
      startRecord(f, p.offset + s.at, std::move(s.name));
      f.openHeader = !s.headerClosed;
      placePart(f, p, s.sequence);
    }
    f.textBytes = p.offset + p.size;
    if (!failed_ && f.current && f.layout == Layout::Records &&
        f.textBytes - f.current->rawStart >= kMaxTemplateFileBytes) {
      std::string name = f.current->name.substr(0, 1000);
      fail(recordTooLargeMessage(f.path, f.current->numberInFile, name));
    }
    if (--p.copiesLeft == 0) {
      freePieces_.push_back(std::move(p.buffer));
      owned.reset();
    } else {
      owned.release();  // the last copy deletes it
    }
    progress();
  }
}

void BatchDriver::launchSearches(Record& r) {
  if (failed_ || r.allLaunched) return;
  const bool final = r.complete && r.copiesInFlight == 0 && r.ready == r.length;
  const std::size_t length = final ? r.length : r.ready;
  // Windows that start below `upTo` lie within the ready bytes for every
  // search.
  std::int64_t upTo = final ? static_cast<std::int64_t>(length)
                            : static_cast<std::int64_t>(length) - static_cast<std::int64_t>(maxPrimer_) + 1;
  while (!searchedJobs_.empty() &&
         (final ? r.launchedTo < upTo : r.launchedTo + chunkBases_ <= upTo)) {
    const std::int64_t first = r.launchedTo, end = first + chunkBases_;
    r.launchedTo = end;
    r.chunkSites.push_back(std::make_unique<std::vector<Sites>>(jobs_.size()));
    std::vector<Sites>* sites = r.chunkSites.back().get();
    const std::string_view seq = sequenceOf(r, length);
    // Groups of searches of about kTaskWork window-searches each (all of
    // them for a short template).
    const std::uint64_t windows = static_cast<std::uint64_t>(
        std::max<std::int64_t>(1, std::min<std::int64_t>(end, static_cast<std::int64_t>(length)) - first));
    const std::size_t perTask = static_cast<std::size_t>(
        std::clamp<std::uint64_t>(kTaskWork / windows, 1, searchedJobs_.size()));
    for (std::size_t g = 0; g < searchedJobs_.size(); g += perTask) {
      const std::size_t g1 = std::min(searchedJobs_.size(), g + perTask);
      ++r.searchesInFlight;
      for (std::size_t k = g; k < g1; ++k) ++r.pairSearchesLeft[searchedJobs_[k] / kSearchesPerTemplate];
      Record* rec = &r;
      workers_.add(
          searchPriority_,
          [this, sites, seq, first, end, g, g1, rec] {
            // The group's searches share the block encodings of the chunk.
            std::vector<SearchJob> group;
            std::vector<const sitescan::ScanPlan*> plans;
            for (std::size_t k = g; k < g1; ++k) {
              const std::size_t j = searchedJobs_[k];
              group.push_back(jobs_[j]);
              group.back().sequence = seq;
              group.back().templateNumber = rec->number;
              plans.push_back(planOf(j));
            }
            sitescan::searchTogether(group.data(), plans.data(), group.size(), first, end,
                                     [&](std::size_t k, const std::vector<BindingSite>& found) {
                                       // Memory grows only where sites are kept.
                                       if (!found.empty()) memwatch::checkMemory();
                                       Sites& out = (*sites)[searchedJobs_[g + k]];
                                       for (const BindingSite& s : found) out.emplace_back(s.score, s.begin);
                                     });
          },
          [this, rec, sites, g, g1] {
            --rec->searchesInFlight;
            std::uint64_t bytes = 0;
            for (std::size_t k = g; k < g1; ++k) {
              bytes += (*sites)[searchedJobs_[k]].size() * sizeof(Sites::value_type);
              --rec->pairSearchesLeft[searchedJobs_[k] / kSearchesPerTemplate];
            }
            result_.memory.siteBytes += bytes;
            launchPredictions(*rec);
          });
    }
  }
  if (final) {
    r.allLaunched = true;
    launchPredictions(r);
  }
}

void BatchDriver::launchPredictions(Record& r) {
  if (failed_ || !r.allLaunched) return;
  if (!r.predicting) {
    r.predicting = true;
    r.cuts.resize(primers_.size());
    if (primers_.empty()) {
      r.predicted = true;
      return;
    }
    // Pairs per task: one for a long template, all of them for a short one.
    r.predictPerTask = static_cast<std::size_t>(std::clamp<std::uint64_t>(
        kTaskWork / std::max<std::uint64_t>(1, 64 * r.length), 1, primers_.size()));
    r.predictionsLeft = (primers_.size() + r.predictPerTask - 1) / r.predictPerTask;
  }
  const std::size_t perTask = r.predictPerTask;
  // One pair a task: each pair as soon as its own searches are done (the
  // last chunk's searches of the other pairs still run). Several a task:
  // once every search is done.
  if (perTask > 1 && r.searchesInFlight) return;
  for (std::size_t i0 = 0; i0 < primers_.size(); i0 += perTask) {
    const std::size_t i1 = std::min(primers_.size(), i0 + perTask);
    if (r.pairPredicting[i0]) continue;
    if (perTask == 1 && r.pairSearchesLeft[i0]) continue;
    r.pairPredicting[i0] = 1;
    const std::string_view seq = sequenceOf(r, r.length);
    Record* rec = &r;
    auto freed = std::make_shared<std::uint64_t>(0);
    auto kept = std::make_shared<std::uint64_t>(0);
    workers_.add(
        kPredict,
        [this, rec, i0, i1, seq, freed, kept] {
         for (std::size_t i = i0; i < i1; ++i) {
          const PairResult& pair = result_.pairs[i];
          SiteList lists[2];  // upstream, downstream
          for (std::size_t s = 0; s < kSearchesPerTemplate; ++s) {
            const std::size_t j = kSearchesPerTemplate * i + s;
            if (!searched_[j]) continue;
            SearchJob job = jobs_[j];
            job.sequence = seq;
            job.templateNumber = rec->number;
            SiteList& list = lists[job.direction == Upstream ? 0 : 1];
            std::vector<SiteList::Packed> run;
            for (auto& chunk : rec->chunkSites) {
              Sites& sites = (*chunk)[j];
              for (const auto& [score, begin] : sites) run.push_back(list.pack(siteOf(job, begin, score)));
              *freed += sites.size() * sizeof(Sites::value_type);
              Sites().swap(sites);
            }
            list.insertPackedRun(run);
          }
          ProductList fresh;
          MemoryControl watch;
          predictProducts(lists[0], lists[1], fresh, rec->number, pair.settings.minProduct,
                          pair.settings.maxProduct, settings_.paThreshold, settings_.paFormula, &watch);
          PairCut& cut = rec->cuts[i];
          cut.made.assign(fresh.ordered().begin(), fresh.ordered().end());
          std::sort(cut.made.begin(), cut.made.end(),
                    [](const Product& a, const Product& b) { return a.insertion < b.insertion; });
          for (std::size_t k = 0; k < cut.made.size(); ++k) {
            // The products' sequences are most of what a low threshold costs.
            memwatch::checkMemory();
            *kept += cut.sequences.keep(cut.made[k], seq, k) + sizeof(Product);
          }
         }
        },
        [this, rec, freed, kept] {
          result_.memory.siteBytes -= *freed;
          result_.memory.productBytes += *kept;
          if (--rec->predictionsLeft == 0) {
            rec->predicted = true;
            commit();
          }
        });
  }
}

void BatchDriver::commit() {
  while (!records_.empty() && records_.front()->predicted) {
    std::unique_ptr<Record> r = std::move(records_.front());
    records_.pop_front();
    for (std::size_t i = 0; i < r->cuts.size(); ++i) {
      PairResult& pair = result_.pairs[i];
      const std::uint64_t base = static_cast<std::uint64_t>(pair.products.count());
      std::size_t k = 0;
      for (const Product& p : r->cuts[i].made) {
        // An insertion costs less than a look at the clock.
        if ((++k & 1023) == 0) memwatch::checkMemory();
        pair.products.insert(p);
      }
      pair.sequences.adopt(std::move(r->cuts[i].sequences), base);
    }
    result_.templates.push_back({std::string(), std::move(r->name), static_cast<std::int32_t>(r->length)});
    releaseBuffer(r->buffer);
  }
}

void BatchDriver::pump() {
  while (!failed_) {
    if (!file_) {
      if (!openNextFile()) return;
    }
    FileState& f = *file_;
    assemble(f);
    if (failed_) return;
    const bool allRead = f.readEnded && !f.streamBusy && f.piecesOut == 0;
    if (allRead) {
      // Every template of the file: a file without any bytes is one empty
      // template, as is a file without a header.
      if (!f.any) startRecord(f, 0, f.layout == Layout::Bare || !f.layoutKnown ? "Template_01" : "");
      if (f.current) endRecord(f);
      bytesBefore_ += f.regular ? f.size : f.textBytes;
      file_.reset();
      continue;  // the next file
    }
    issueReads();
    return;
  }
}

BatchOutcome BatchDriver::run(std::string& error) {
  std::vector<Task> finished;
  try {
    for (;;) {
      if (!failed_ && options_.stopRequested && options_.stopRequested()) {
        stopped_ = true;
        failed_ = true;
      }
      if (!failed_) pump();
      result_.memory.sequenceBytes =
          residentBuffers().first + (file_ ? file_->piecesOut : 0) * (pieceBytes_ + 1);
      if (!failed_ && options_.memoryWatch && !options_.memoryWatch(result_.memory))
        fail(kNotEnoughMemoryMessage);
      if (workers_.inFlight() == 0) {
        if (failed_ || (!file_ && records_.empty())) break;  // ended, or all done
        // Nothing under way and nothing to start: a state the scheduling
        // never leaves, reported rather than waited for.
        fail("The run could not go on (no work was left for the unfinished templates).");
        break;
      }
      workers_.step(finished);
      for (Task& t : finished) {
        if (t.failed) fail(kNotEnoughMemoryMessage);
        t.done();  // also after a failure: it releases what the task held
      }
    }
  } catch (const std::bad_alloc&) {
    fail(kNotEnoughMemoryMessage);
    // Let every running task end before the state goes.
    while (workers_.step(finished)) {
    }
  }
  if (stopped_) return BatchOutcome::Stopped;
  if (failed_) {
    error = error_;
    return BatchOutcome::Failed;
  }
  return BatchOutcome::Done;
}

}  // namespace

RunResult BatchResult::result(std::size_t i) const {
  const PairResult& p = pairs[i];
  return RunResult{p.settings, p.pm1, p.pm2, templates, p.products, &p.sequences};
}

BatchOutcome runBatch(const RunSettings& settings, const std::vector<PrimerPair>& pairs,
                      const BatchOptions& options, BatchResult& result, std::string& error) {
  result.templates.clear();
  result.pairs.clear();
  error.clear();
  returnFreedMemoryAtOnce();

  // Every pair's primers before anything is read.
  std::vector<PairPrimers> primers(pairs.size());
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const std::string prefix = pairs.size() > 1 ? "Pair " + pairs[i].name + ": " : "";
    if (!primerAsSearched(pairs[i].primer1, primers[i].pm1)) {
      error = prefix + kPrimer1Unrecognized;
      return BatchOutcome::Failed;
    }
    if (!primerAsSearched(pairs[i].primer2, primers[i].pm2)) {
      error = prefix + kPrimer2Unrecognized;
      return BatchOutcome::Failed;
    }
    primers[i].rc1 = reverseComplement(primers[i].pm1);
    primers[i].rc2 = reverseComplement(primers[i].pm2);
  }
  result.pairs.resize(pairs.size());
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    PairResult& r = result.pairs[i];
    r.name = pairs[i].name;
    r.settings = settings;
    r.settings.primer1 = pairs[i].primer1;
    r.settings.primer2 = pairs[i].primer2;
    r.settings.minProduct = pairs[i].minProduct;
    r.settings.maxProduct = pairs[i].maxProduct;
    r.pm1 = primers[i].pm1;
    r.pm2 = primers[i].pm2;
  }
  BatchOutcome outcome;
  try {
    // Whoever drives the run, its searches, predictions and commits are
    // watched (within the caller's watch when it holds one).
    const memwatch::ArmedWatch watch;
    BatchDriver driver(settings, options, primers, result);
    outcome = driver.run(error);
  } catch (const std::bad_alloc&) {
    error = kNotEnoughMemoryMessage;
    outcome = BatchOutcome::Failed;
  }
  if (outcome != BatchOutcome::Done) {
    result.templates.clear();
    result.pairs.clear();
    if (outcome == BatchOutcome::Stopped) error.clear();
    return outcome;
  }
  for (PairResult& r : result.pairs)
    r.settings.templateCount = static_cast<std::int32_t>(result.templates.size());
  return BatchOutcome::Done;
}
