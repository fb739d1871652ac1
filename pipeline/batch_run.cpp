// The streamed run. One driver (the caller's thread) owns every decision;
// workers run its tasks: reading and scanning a piece of a file (for the
// template reader of input/piece_reader.h, which splits the pieces into
// templates), cleaning a piece's part into its template's buffer, searching a
// chunk of a template with a group of searches, predicting one pair's
// products on a finished template. Results are joined in template and
// window order, so they do not depend on the threads. Here: the run loop,
// the reading of the template files and the entry point.
#include "pipeline/batch_run.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "engine/alphabet.h"
#include "pipeline/batch_driver.h"
#include "pipeline/run_procedure.h"

namespace batchrun {

namespace {

// The workers started ahead of a file's first reads (see openNextFile).
constexpr std::uint64_t kWorkersAhead = 3;

}  // namespace

void BatchDriver::progress() {
  if (!options_.progress) return;
  BatchProgress p;
  p.file = fileIndex_;
  p.templateNumber = recordCount_;
  p.bytesRead = bytesBefore_ + (reader_.isOpen() ? reader_.bytesRead() : 0);
  p.bytesTotal = bytesTotal_;
  options_.progress(p);
}

bool BatchDriver::openNextFile() {
  const std::size_t files = std::min<std::size_t>(
      static_cast<std::size_t>(std::max(settings_.templateCount, 0)), settings_.templatePaths.size());
  if (nextFile_ >= files) return false;
  fileIndex_ = nextFile_;
  std::string error;
  if (!reader_.open(settings_.templatePaths[nextFile_++], error)) {
    fail(std::move(error));
    return false;
  }
  bytesTotal_ += reader_.fileSize();
  // The first workers of a regular file's pieces, asked for now and
  // started while the first reads wait for them (a stream is read one piece
  // at a time: its workers start as its tasks come). Only the first few:
  // each worker starts the next, and once the first pieces are cleaned,
  // their page faults hold up the next start (a thread's stack is mapped
  // under the lock the faults take) by up to 2.5 ms; the pieces' tasks
  // beyond them start the rest on the driver's thread as they are added,
  // before those faults begin (5.4 Mbp on 15 threads: the six workers up
  // in 0.6 ms rather than 3.5 ms).
  if (const std::uint64_t size = reader_.fileSize(); size > 0)
    workers_.startWorkers(static_cast<unsigned>(std::min<std::uint64_t>(
        {kWorkersAhead, workers_.threads(), (size + reader_.pieceBytes() - 1) / reader_.pieceBytes()})));
  return true;
}

void BatchDriver::issueReads() {
  // Template memory beyond the largest buffer waits for templates to go;
  // the pages of free buffers go first.
  // (The dialog's whole files are all held at once, as it always did.)
  const bool room = dropSparePages() || (options_.steps && options_.split == TemplateSplit::WholeFile);
  if (failed_ || !room || records_.size() >= maxRecordsHeld_) return;
  // Read-ahead bounded by bytes where records are short: a piece of 1 MiB
  // holds ten thousand records of 100 bp, whose fixed parts are ten times
  // their bytes. Until the file's first piece is in, the head that the file
  // was opened with tells: a file of long records (or one template) has
  // every thread reading from the start, rather than two pieces first and
  // the others once the first is in (a third of a short run's reading).
  std::size_t piecesAhead = maxPiecesOut_;
  const std::uint64_t assembled = reader_.piecesAssembled();
  const std::uint64_t perPiece =
      assembled ? reader_.templates() / assembled : reader_.templatesPerPieceInHead();
  if (perPiece * kRecordFixedBytes * maxPiecesOut_ > kReadAheadRecordBytes) {
    piecesAhead = static_cast<std::size_t>(
        std::max<std::uint64_t>(1, kReadAheadRecordBytes / (perPiece * kRecordFixedBytes)));
  }
  reader_.issueReads(
      [this](PieceReader::Work work, std::size_t bytes, std::function<void()> run, std::function<void()> done) {
        if (!failed_)
          spawn(bytes <= kSmallTaskBytes ? Size::Small : Size::Large,
                work == PieceReader::Work::Read ? kRead : kScan, std::move(run), std::move(done));
      },
      piecesAhead);
}

void BatchDriver::templateBegins(std::string name) {
  auto r = std::make_unique<Record>();
  r->number = ++recordCount_;
  r->file = fileIndex_;
  r->name = std::move(name);
  r->buffer = takeBuffer();
  r->pairSearchesLeft.assign(primers_.size(), 0);
  r->pairPredicting.assign(primers_.size(), 0);
  current_ = r.get();
  records_.push_back(std::move(r));
  progress();
}

void BatchDriver::templateEnds() {
  Record& r = *current_;
  current_ = nullptr;
  r.complete = true;
  r.buffer->finish(r.length);
  ended_ = r.buffer->growable() ? r.buffer : nullptr;
  endedLength_ = r.length;
  // Pages a longer template left in a reused buffer stay for the next one
  // (fresh pages cost the system's zeroing: 9 % of a one-thread run over a
  // human-sized genome); releaseBuffer keeps the total within its bound.
  launchSearches(r);
}

void BatchDriver::templateBytes(const std::shared_ptr<Piece>& piece, const Part& part) {
  if (failed_) return;
  Record& r = *current_;
  const std::size_t at = r.length;
  // The most the record can become: these bytes when a record starts right
  // after them in the piece, else up to the rest of the file.
  const std::size_t after = reader_.bytesAfter(*piece, part);
  const std::size_t most = after == SIZE_MAX ? SIZE_MAX : at + part.kept + after;
  // Refused memory ends the run here, not by an exception through the
  // reader's assembly: the copies of the piece's earlier parts still read it.
  try {
    r.buffer->reserve(at + part.kept, most);
  } catch (const std::bad_alloc&) {
    fail(kNotEnoughMemoryMessage);
    return;
  }
  // Pages that a reused buffer held past the bytes of the template before
  // (one longer than it) are for this one: they move over rather than wait
  // for that template to be done while this one faults in fresh pages.
  if (ended_ && ended_ != r.buffer) {
    r.buffer->adoptPages(*ended_, SIZE_MAX, endedLength_);
    ended_ = nullptr;
  }
  r.length += part.kept;
  ++r.copiesInFlight;
  char* to = r.buffer->data() + at;
  const std::size_t n = part.kept;
  Record* rec = &r;
  // The copy lets its piece go on its worker, as soon as it is done with it
  // (a piece let go is a buffer for the next one): the last piece of a
  // mapped window unmaps it, which took the driver's thread half a
  // millisecond, between the last copy and the launch of the last searches.
  const std::size_t raw = part.end - part.begin;
  spawn(
      raw <= kTinyTaskBytes ? Size::Tiny : raw <= kSmallTaskBytes ? Size::Small : Size::Large, kCopy,
      [held = piece, part, to]() mutable {
        cleanPart(*held, part, to);
        held.reset();
      },
      [this, rec, at, n] {
        --rec->copiesInFlight;
        rec->copied[at] = n;
        while (!rec->copied.empty() && rec->copied.begin()->first == rec->ready) {
          rec->ready += rec->copied.begin()->second;
          rec->copied.erase(rec->copied.begin());
        }
        launchSearches(*rec);
      });
}

bool BatchDriver::assemble() {
  std::string error;
  if (!options_.steps) {
    const std::uint64_t before = reader_.piecesAssembled();
    if (!reader_.assemble(*this, error)) {
      fail(std::move(error));
      return false;
    }
    if (reader_.piecesAssembled() != before) progress();
    return true;
  }
  // The dialog's mode: its reading point after every piece.
  for (;;) {
    const std::uint64_t before = reader_.piecesAssembled();
    if (!reader_.assemble(*this, error, 1)) {
      fail(std::move(error));
      return false;
    }
    if (reader_.piecesAssembled() == before) return true;
    progress();
    if (options_.steps->readingPoint(reader_.allRead())) {
      stopped_ = true;
      failed_ = true;
      return false;
    }
  }
}

void BatchDriver::commit() {
  while (!records_.empty() && records_.front()->predicted) {
    std::unique_ptr<Record> r = std::move(records_.front());
    records_.pop_front();
    std::vector<Stretch> stretches;
    for (std::size_t i = 0; i < r->cuts.size(); ++i) {
      PairCut& cut = r->cuts[i];
      // The products' records move into the pair's list (a copy only where
      // the list holds products of earlier templates).
      memwatch::checkMemory();
      result_.pairs[i].products.insertAll(std::move(cut.made));
      stretches.insert(stretches.end(), cut.stretches.begin(), cut.stretches.end());
      std::vector<Stretch>().swap(cut.stretches);
    }
    if (!stretches.empty()) {
      // The bytes the products need outlive the template's buffer.
      const std::uint64_t before = result_.sequences.memoryBytes();
      std::string error;
      if (!result_.sequences.keep(r->number, sequenceOf(*r, r->length), stretches, error)) {
        fail(std::move(error));
        releaseBuffer(r->buffer);
        return;
      }
      result_.memory.productBytes += result_.sequences.memoryBytes() - before;
    }
    result_.templates.push_back({std::string(), std::move(r->name), static_cast<std::int32_t>(r->length)});
    result_.templateFiles.push_back(static_cast<std::uint32_t>(r->file));
    // The record being read grows into the done record's pages rather than
    // fresh ones (a fresh page costs the system's zeroing on first touch,
    // and on a guest whose host takes free memory back, the host's too).
    // Only as many as the bound on template memory lets the free buffers
    // keep (the rest go back): pages moved into a record's buffer cannot be
    // given back before the record is done, and the reading waits while the
    // bound is passed.
    if (ended_ == r->buffer) ended_ = nullptr;
    if (current_) {
      const std::uint64_t bound = tally_.largest + slack_;
      const std::uint64_t over = tally_.resident > bound ? tally_.resident - bound : 0;
      const std::uint64_t spare = r->buffer->resident();
      // The total after the move: within the bound, or no more than before.
      if (spare > over) current_->buffer->adoptPages(*r->buffer, static_cast<std::size_t>(spare - over));
    }
    releaseBuffer(r->buffer);
    if (options_.templateDone) options_.templateDone(r->number);
  }
}

void BatchDriver::pump() {
  while (!failed_) {
    if (!reader_.isOpen()) {
      if (!openNextFile()) return;
    }
    if (!assemble()) return;
    if (reader_.allRead()) {
      // Every template of the file.
      bytesBefore_ += reader_.bytesWhenDone();
      reader_.close(*this);
      continue;  // the next file
    }
    issueReads();
    return;
  }
}

BatchOutcome BatchDriver::run(std::string& error) {
  std::vector<PoolTask> finished;
  try {
    for (;;) {
      if (!failed_ && options_.stopRequested && options_.stopRequested()) {
        stopped_ = true;
        failed_ = true;
      }
      if (!failed_) pump();
      result_.memory.sequenceBytes =
          residentBuffers().first + reader_.piecesOut() * (reader_.pieceBytes() + 1);
      if (!failed_ && options_.memoryWatch && !options_.memoryWatch(result_.memory))
        fail(kNotEnoughMemoryMessage);
      const bool stepped = !failed_ && options_.steps && stepRecords();
      const bool ranInline = std::exchange(ranInline_, false);
      if (workers_.inFlight() == 0) {
        if ((stepped || ranInline) && !failed_) continue;
        if (failed_ || (!reader_.isOpen() && records_.empty())) break;  // ended, or all done
        // Nothing under way and nothing to start: a state the scheduling
        // never leaves, reported rather than waited for.
        fail("The run could not go on (no work was left for the unfinished templates).");
        break;
      }
      workers_.step(finished);
      for (PoolTask& t : finished) {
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

}  // namespace batchrun

using batchrun::BatchDriver;
using batchrun::PairPrimers;

RunResult BatchResult::result(std::size_t i) const {
  const PairResult& p = pairs[i];
  return RunResult{p.settings, p.pm1, p.pm2, templates, p.products, &sequences, &templateFiles};
}

std::string primerProblem(const std::vector<PrimerPair>& pairs) {
  std::string pm;
  for (const PrimerPair& pair : pairs) {
    const std::string prefix = pairs.size() > 1 ? "Pair " + pair.name + ": " : "";
    if (!primerAsSearched(pair.primer1, pm)) return prefix + kPrimer1Unrecognized;
    if (!primerAsSearched(pair.primer2, pm)) return prefix + kPrimer2Unrecognized;
  }
  return {};
}

BatchOutcome runBatch(const RunSettings& settings, const std::vector<PrimerPair>& pairs,
                      const BatchOptions& options, BatchResult& result, std::string& error) {
  result.templates.clear();
  result.templateFiles.clear();
  result.pairs.clear();
  result.sequences = ProductSequences();
  result.sequences.setSpill(options.spillMemoryBytes, options.spillFolders);
  error.clear();
  returnFreedMemoryAtOnce();

  // Every pair's primers before anything is read.
  if (std::string problem = primerProblem(pairs); !problem.empty()) {
    error = std::move(problem);
    return BatchOutcome::Failed;
  }
  std::vector<PairPrimers> primers(pairs.size());
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    primerAsSearched(pairs[i].primer1, primers[i].pm1);
    primerAsSearched(pairs[i].primer2, primers[i].pm2);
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
  // The driver outlives this call where the caller takes its end.
  std::shared_ptr<BatchDriver> ended;
  try {
    // Whoever drives the run, its searches, predictions and commits are
    // watched (within the caller's watch when it holds one).
    const memwatch::ArmedWatch watch;
    auto held = std::make_shared<BatchDriver>(settings, options, primers, result);
    BatchDriver& driver = *held;
    outcome = driver.run(error);
    if (outcome == BatchOutcome::Done && !result.sequences.finish(error)) outcome = BatchOutcome::Failed;
    if (outcome == BatchOutcome::Done && options.deferEnd && driver.bufferBytes() <= options.deferEndBytes)
      ended = std::move(held);
  } catch (const std::bad_alloc&) {
    error = kNotEnoughMemoryMessage;
    outcome = BatchOutcome::Failed;
  }
  if (outcome != BatchOutcome::Done) {
    result.templates.clear();
    result.templateFiles.clear();
    result.pairs.clear();
    result.sequences = ProductSequences();
    if (outcome == BatchOutcome::Stopped) error.clear();
    return outcome;
  }
  for (PairResult& r : result.pairs)
    r.settings.templateCount = static_cast<std::int32_t>(result.templates.size());
  if (ended) {
    // The driver's searches hold the primers they search by reference: the
    // two go together.
    auto end = [driver = std::move(ended), held = std::move(primers)]() mutable { driver.reset(); };
    options.deferEnd(std::move(end));
  }
  return BatchOutcome::Done;
}
