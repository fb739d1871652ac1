#include "input/piece_reader.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "input/mapping_guard.h"
#include "input/template_record.h"

namespace {

// A stretch of a regular plain file mapped read-only: the pieces within it
// view its pages in the page cache instead of copying them into buffers of
// their own. Its pages leave the process when its last piece lets it go, so
// what the run holds stays the pieces in flight (and at most one window
// beyond them). Each piece checks the file's size before it is scanned; a
// file that another program cuts shorter after that check, while its piece
// is still to be cleaned, faults on the pages past its new end (SIGBUS):
// the mapping guard turns that into a message and exit status 1 (a reading
// into buffers would have kept the bytes read).
struct MappedWindow {
  char* base = nullptr;
  std::uint64_t from = 0;  // file offset of base[0]
  std::size_t bytes = 0;
  ~MappedWindow() {
    if (!base) return;
    mapping_guard::unwatch(base);
    ::munmap(base, bytes);
  }
};

// The bytes a window maps at least: fewer calls into the system than one
// mapping a piece, and no more pages kept than a few pieces' worth.
constexpr std::size_t kWindowBytes = 8u << 20;

}  // namespace

struct PieceReader::FileState {
  TemplateFile file;
  // The window the next pieces are cut from; mapped false once a mapping
  // was refused (the pieces are then read into buffers).
  std::shared_ptr<MappedWindow> window;
  std::size_t windowBytes = 0;
  bool mapped = true;
  RecordSplitter splitter;
  std::uint64_t nextOffset = 0;  // of the next piece to read
  std::uint64_t piecesIssued = 0;
  bool readEnded = false;
  bool streamBusy = false;
  char lastByte = '\n';  // of the last piece read from a stream
  std::uint64_t nextAssemble = 0;
  std::map<std::uint64_t, std::shared_ptr<Piece>> scanned;
  std::size_t piecesOut = 0;  // issued and not yet assembled
  std::string error;          // reading failed
  // The refusal of a second record: where the first record starts as a
  // record-by-record reading finds it (SIZE_MAX: no record can follow), and
  // the first piece in which another one starts.
  std::size_t firstRecord = SIZE_MAX;
  std::uint64_t secondRecordPiece = UINT64_MAX;
  // The templates that start in the head the opener looked at, and its bytes.
  std::uint64_t headTemplates = 0;
  std::size_t headBytes = 0;
};

namespace {

// Whether a record other than the file's first starts in the piece, as the
// record splitter finds starts: a ">" at the start of a line.
bool laterRecordStarts(const Piece& p, std::size_t firstRecord) {
  const char* raw = p.raw;
  for (std::size_t i = 0; i < p.size; ++i) {
    const void* hit = std::memchr(raw + i, '>', p.size - i);
    if (!hit) return false;
    i = static_cast<std::size_t>(static_cast<const char*>(hit) - raw);
    const char prev = i ? raw[i - 1] : p.before;
    if ((prev == '\n' || prev == '\r') && p.offset + i > firstRecord) return true;
  }
  return false;
}

// The templates that start in a file's head: its records (a ">" at the start
// of a line) or its reads (four lines each); one for a file that is one
// template.
std::uint64_t templatesIn(std::string_view head, Layout layout) {
  if (layout != Layout::Records && layout != Layout::Fastq) return 1;
  std::uint64_t starts = 0, lines = 0;
  for (std::size_t i = 0; i < head.size(); ++lines) {  // i: a line's first byte
    if (head[i] == '>') ++starts;
    const void* lf = std::memchr(head.data() + i, '\n', head.size() - i);
    i = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - head.data()) + 1 : head.size();
  }
  return layout == Layout::Records ? starts : (lines + 3) / 4;
}

// Makes `window` a mapping of fd that holds the file's bytes [from, to):
// the one it is when it does, otherwise a new one from the page that holds
// `from`, of windowBytes or more, within the file's size. False when the
// system refuses the mapping.
bool mapWindow(std::shared_ptr<MappedWindow>& window, int fd, std::uint64_t fileSize, std::uint64_t from,
               std::uint64_t to, std::size_t windowBytes) {
  if (window && from >= window->from && to <= window->from + window->bytes) return true;
  static const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  const std::uint64_t start = from / page * page;
  const std::uint64_t end = std::min(fileSize, std::max(to, start + windowBytes));
  void* p = ::mmap(nullptr, static_cast<std::size_t>(end - start), PROT_READ, MAP_PRIVATE, fd,
                   static_cast<off_t>(start));
  if (p == MAP_FAILED) return false;
  auto w = std::make_shared<MappedWindow>();
  w->base = static_cast<char*>(p);
  w->from = start;
  w->bytes = static_cast<std::size_t>(end - start);
  mapping_guard::watch(w->base, w->bytes);
  window = std::move(w);
  return true;
}

}  // namespace

// A piece read from a regular file (by a mapping or by pread) is done: kept
// for assembly in its place, or, when its reading failed (err: errno, or -1
// for a file that became shorter), let go with the file's message.
void PieceReader::placeReadPiece(FileState& f, std::shared_ptr<Piece> piece, int err, bool second) {
  if (err != 0) {
    piece.reset();
    --f.piecesOut;  // the piece goes
    if (f.error.empty())
      f.error = templateReadMessage(
          f.file.path, err > 0 ? std::string("reading failed (") + std::strerror(err) + ")"
                               : std::string("reading failed (the file became shorter while it was read)"));
    return;
  }
  const std::uint64_t number = piece->number;
  if (second) f.secondRecordPiece = std::min(f.secondRecordPiece, number);
  f.scanned[number] = std::move(piece);
}

PieceReader::PieceReader(TemplateSplit split, std::size_t pieceBytes)
    : split_(split),
      buffers_(std::make_shared<PieceBuffers>(std::max<std::size_t>(pieceBytes, 1))),
      windowBytes_(kWindowBytes) {}

PieceReader::~PieceReader() = default;

bool PieceReader::open(const std::string& path, std::string& error) {
  auto f = std::make_unique<FileState>();
  if (!openTemplate(path, split_, f->file, error)) return false;
  if (secondRecord_ && split_ == TemplateSplit::WholeFile) {
    std::size_t at = 0;
    if (layoutOf(f->file.head, TemplateSplit::EachRecord, at) == Layout::Records) f->firstRecord = at;
  }
  f->windowBytes = windowBytes_;
  f->mapped = windowBytes_ > 0;
  f->headTemplates = templatesIn(f->file.head, f->file.layout);
  f->headBytes = f->file.head.size();
  f->file.head.clear();
  f->file.head.shrink_to_fit();
  f->splitter = RecordSplitter(f->file.path, f->file.layout, f->file.firstRecord);
  file_ = std::move(f);
  return true;
}

void PieceReader::issueReads(const Spawn& spawn, std::size_t maxPiecesOut) {
  FileState& f = *file_;
  FileState* fp = &f;
  const std::size_t pieceBytes = buffers_->pieceBytes();
  const Layout layout = f.splitter.layout();
  const std::size_t firstRecord = f.splitter.firstRecord();
  while (!f.readEnded && f.error.empty() && f.piecesOut < maxPiecesOut) {
    if (f.file.text && f.streamBusy) return;
    std::shared_ptr<Piece> piece;
    if (!f.file.text && f.mapped) {
      piece = std::make_shared<Piece>();
      const std::uint64_t offset = f.nextOffset;
      const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(f.file.size - offset, pieceBytes));
      // With the byte before it, for the line-start test.
      const std::uint64_t from = offset ? offset - 1 : 0, to = offset + size;
      if (!mapWindow(f.window, f.file.fd, f.file.size, from, to, f.windowBytes)) {
        f.mapped = false;
        piece.reset();
      } else {
        const MappedWindow& w = *f.window;
        piece->number = f.piecesIssued++;
        piece->offset = offset;
        piece->size = size;
        piece->raw = w.base + (offset - w.from);
        piece->view = f.window;
        f.nextOffset = to;
        if (f.nextOffset >= f.file.size) f.readEnded = true;
        ++f.piecesOut;
        auto error = std::make_shared<bool>(false);
        auto second = std::make_shared<bool>(false);
        const std::size_t watched = f.firstRecord;
        const int fd = f.file.fd;
        Piece* p = piece.get();
        spawn(
            Work::Read, p->size,
            [p, fd, error, second, watched, layout, firstRecord, to] {
              // The pages come in from the page cache as the scan reads
              // them, on the task's thread (bringing them in beforehand, with
              // madvise, holds the process's memory map against the buffers'
              // changes and costs more than it saves). A file that became
              // shorter than its mapping says so here rather than faulting in
              // the scan, or reading as zeros within its last page.
              struct stat st {};
              if (::fstat(fd, &st) != 0 || static_cast<std::uint64_t>(st.st_size) < to) {
                *error = true;
                return;
              }
              if (p->offset) p->before = p->raw[-1];
              scanPiece(*p, layout, firstRecord);
              if (watched != SIZE_MAX) *second = laterRecordStarts(*p, watched);
            },
            [fp, piece, error, second]() mutable {
              placeReadPiece(*fp, std::move(piece), *error ? -1 : 0, *second);
            });
        continue;
      }
    }
    piece = buffers_->take();
    piece->number = f.piecesIssued++;
    piece->offset = f.nextOffset;
    ++f.piecesOut;
    if (!f.file.text) {
      // A regular plain file: pieces read at their offsets at once.
      const std::uint64_t left = f.file.size - f.nextOffset;
      piece->size = static_cast<std::size_t>(std::min<std::uint64_t>(left, pieceBytes));
      f.nextOffset += piece->size;
      if (f.nextOffset >= f.file.size) f.readEnded = true;
      auto error = std::make_shared<int>(0);
      auto second = std::make_shared<bool>(false);
      const int fd = f.file.fd;
      const std::size_t watched = f.firstRecord;
      Piece* p = piece.get();
      spawn(
          Work::Read, p->size,
          [p, fd, error, second, watched, layout, firstRecord] {
            // With the byte before it, for the line-start test.
            const std::uint64_t from = p->offset ? p->offset - 1 : 0;
            char* into = p->offset ? p->buffer.get() : p->raw;
            std::size_t want = p->size + (p->offset ? 1 : 0), have = 0;
            while (have < want) {
              const ssize_t got = ::pread(fd, into + have, want - have, static_cast<off_t>(from + have));
              if (got < 0 && errno == EINTR) continue;
              if (got <= 0) {
                *error = got < 0 ? errno : -1;
                return;
              }
              have += static_cast<std::size_t>(got);
            }
            if (p->offset) p->before = p->buffer[0];
            scanPiece(*p, layout, firstRecord);
            if (watched != SIZE_MAX) *second = laterRecordStarts(*p, watched);
          },
          // The task lets its piece go as soon as it is done with it (a
          // piece let go is a buffer for the next one).
          [fp, piece, error, second]() mutable {
            placeReadPiece(*fp, std::move(piece), *error, *second);
          });
    } else {
      // A stream: one read at a time, each piece scanned on its own while
      // the next one is read.
      f.streamBusy = true;
      piece->before = f.lastByte;
      auto got = std::make_shared<std::size_t>(0);
      Piece* p = piece.get();
      ByteSource* text = f.file.text.get();
      spawn(
          Work::Read, pieceBytes,
          [p, text, got, pieceBytes] {
            std::size_t have = 0;
            while (have < pieceBytes) {
              const std::size_t n = text->read(p->raw + have, pieceBytes - have);
              if (n == 0) break;
              have += n;
            }
            *got = have;
          },
          [fp, piece, got, pieceBytes, layout, firstRecord, spawn]() mutable {
            FileState& f = *fp;
            f.streamBusy = false;
            piece->size = *got;
            f.nextOffset += piece->size;
            if (piece->size < pieceBytes) f.readEnded = true;
            auto drop = [&](std::string message) {
              piece.reset();
              --f.piecesOut;  // the piece goes
              if (f.error.empty()) f.error = std::move(message);
            };
            if (f.file.text->failed()) return drop(templateReadMessage(f.file.path, f.file.text->reason()));
            if (piece->size) f.lastByte = piece->raw[piece->size - 1];
            if (layout != Layout::Records && layout != Layout::Fastq && f.nextOffset >= kMaxTemplateFileBytes)
              return drop(templateReadMessage(f.file.path, wholeTooLargeWhat(f.file.kind != Compression::None)));
            Piece* q = piece.get();
            auto second = std::make_shared<bool>(false);
            const std::size_t watched = f.firstRecord;
            spawn(
                Work::Scan, q->size,
                [q, layout, firstRecord, second, watched] {
                  scanPiece(*q, layout, firstRecord);
                  if (watched != SIZE_MAX) *second = laterRecordStarts(*q, watched);
                },
                [fp, second, piece = std::move(piece)]() mutable {
                  const std::uint64_t number = piece->number;
                  if (*second) fp->secondRecordPiece = std::min(fp->secondRecordPiece, number);
                  fp->scanned[number] = std::move(piece);
                });
          });
      return;
    }
  }
}

bool PieceReader::assemble(TemplateSink& sink, std::string& error, std::size_t maxPieces) {
  FileState& f = *file_;
  for (auto it = f.scanned.find(f.nextAssemble); it != f.scanned.end() && maxPieces > 0;
       it = f.scanned.find(f.nextAssemble), --maxPieces) {
    if (it->first == f.secondRecordPiece) {
      error = secondRecord_(f.file.path);
      if (!error.empty()) return false;  // an empty message only notes it
    }
    std::shared_ptr<Piece> piece = std::move(it->second);
    f.scanned.erase(it);
    ++f.nextAssemble;
    --f.piecesOut;
    if (!f.splitter.take(piece, sink, error)) return false;
  }
  if (!f.error.empty()) {
    error = f.error;
    return false;
  }
  return true;
}

bool PieceReader::allRead() const {
  const FileState& f = *file_;
  return f.readEnded && !f.streamBusy && f.piecesOut == 0;
}

void PieceReader::close(TemplateSink& sink) {
  file_->splitter.finish(sink);
  file_.reset();
}

std::size_t PieceReader::piecesOut() const { return file_ ? file_->piecesOut : 0; }
std::uint64_t PieceReader::fileSize() const { return file_ ? file_->file.size : 0; }

std::uint64_t PieceReader::bytesRead() const {
  if (!file_) return 0;
  if (file_->file.text) return file_->file.storedBytesRead();
  return file_->splitter.textBytes();
}

std::uint64_t PieceReader::bytesWhenDone() const {
  if (!file_) return 0;
  return file_->file.regular ? file_->file.size : file_->splitter.textBytes();
}

std::uint64_t PieceReader::templates() const { return file_ ? file_->splitter.templates() : 0; }

std::uint64_t PieceReader::templatesPerPieceInHead() const {
  if (!file_ || file_->headBytes == 0) return 0;
  const FileState& f = *file_;
  if (f.file.layout != Layout::Records && f.file.layout != Layout::Fastq) return 1;
  // Rounded up: a head with one record start guesses at least one a piece.
  const std::uint64_t piece = buffers_->pieceBytes();
  return (f.headTemplates * piece + f.headBytes - 1) / f.headBytes;
}

std::uint64_t PieceReader::piecesAssembled() const { return file_ ? file_->nextAssemble : 0; }

std::size_t PieceReader::bytesAfter(const Piece& piece, const Part& part) const {
  const char* raw = piece.raw;
  if (file_ && split_ == TemplateSplit::EachRecord && file_->splitter.layout() == Layout::Records && part.end > 0 && part.end < piece.size &&
      raw[part.end] == '>' && raw[part.end - 1] == '\n')
    return 0;
  if (!file_ || file_->file.text) return SIZE_MAX;
  const std::uint64_t upTo = piece.offset + part.end;
  return upTo >= file_->file.size ? 0 : static_cast<std::size_t>(file_->file.size - upTo);
}
