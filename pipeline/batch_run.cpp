// The streamed run. One driver (the caller's thread) owns every decision;
// workers run its tasks: reading a piece of a file, splitting and cleaning
// it, copying its cleaned bytes into their template's buffer, searching a
// chunk of a template with a group of searches, predicting one pair's
// products on a finished template. Results are joined in template and
// window order, so they do not depend on the threads. Here: the run loop,
// the reading of the template files and the entry point.
#include "pipeline/batch_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "engine/alphabet.h"
#include "input/template_parse.h"
#include "input/template_reader.h"
#include "pipeline/batch_driver.h"
#include "pipeline/run_procedure.h"

namespace batchrun {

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
  // (The dialog's whole files are all held at once, as it always did.)
  const bool room = dropSparePages() || (options_.steps && options_.split == TemplateSplit::WholeFile);
  while (!f.readEnded && !failed_ && f.piecesOut < maxPiecesOut_ && room &&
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
  r->file = f.index;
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
  // Pages a longer template left in a reused buffer stay for the next one
  // (fresh pages cost the system's zeroing: 9 % of a one-thread run over a
  // human-sized genome); releaseBuffer keeps the total within its bound.
  launchSearches(r);
}

void BatchDriver::placePart(FileState& f, Piece& piece, const Part& part) {
  if (part.kept == 0) return;
  Record& r = *f.current;
  const std::size_t at = r.length;
  r.buffer->reserve(at + part.kept);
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
    if (options_.steps && !failed_ &&
        options_.steps->readingPoint(f.readEnded && !f.streamBusy && f.piecesOut == 0)) {
      stopped_ = true;
      failed_ = true;
    }
  }
}

void BatchDriver::commit() {
  while (!records_.empty() && records_.front()->predicted) {
    std::unique_ptr<Record> r = std::move(records_.front());
    records_.pop_front();
    for (std::size_t i = 0; i < r->cuts.size(); ++i) {
      PairResult& pair = result_.pairs[i];
      const std::uint64_t base = static_cast<std::uint64_t>(pair.products.count());
      for (const Product& p : r->cuts[i].made) pair.products.insert(p);
      pair.sequences.adopt(std::move(r->cuts[i].sequences), base);
    }
    result_.templates.push_back({std::string(), std::move(r->name), static_cast<std::int32_t>(r->length)});
    result_.templateFiles.push_back(static_cast<std::uint32_t>(r->file));
    releaseBuffer(r->buffer);
    if (options_.templateDone) options_.templateDone(r->number);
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
  std::vector<PoolTask> finished;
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
      const bool stepped = !failed_ && options_.steps && stepRecords();
      if (workers_.inFlight() == 0) {
        if (stepped && !failed_) continue;
        if (failed_ || (!file_ && records_.empty())) break;  // ended, or all done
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
  return RunResult{p.settings, p.pm1, p.pm2, templates, p.products, &p.sequences, &templateFiles};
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
  try {
    BatchDriver driver(settings, options, primers, result);
    outcome = driver.run(error);
  } catch (const std::bad_alloc&) {
    error = kNotEnoughMemoryMessage;
    outcome = BatchOutcome::Failed;
  }
  if (outcome != BatchOutcome::Done) {
    result.templates.clear();
    result.templateFiles.clear();
    result.pairs.clear();
    if (outcome == BatchOutcome::Stopped) error.clear();
    return outcome;
  }
  for (PairResult& r : result.pairs)
    r.settings.templateCount = static_cast<std::int32_t>(result.templates.size());
  return BatchOutcome::Done;
}
