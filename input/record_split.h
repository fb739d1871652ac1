// The one record splitter: the text of a template file, in pieces taken in
// order, cut into its templates (each record, or the whole file with or
// without a header line) and the bytes each keeps. The whole-file reading,
// the record reader and the streamed run all split through it.
//
// A piece is first scanned (scanPiece, on any thread: where records start
// in it, how many bytes each part keeps after cleaning), then taken by the
// splitter in order (on one thread), which tells a sink where each template
// begins, which parts of which pieces are its bytes, and where it ends. The
// sink cleans each part into its template (cleanPart), at once or later on
// other threads: the parts' kept counts give every part's place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "input/template_open.h"
#include "input/template_parse.h"

// The raw bytes [begin, end) of a piece and how many of them the cleaning
// keeps.
struct Part {
  std::size_t begin = 0, end = 0, kept = 0;
};

struct RecordStart {
  std::size_t at = 0;         // the ">" in the piece
  std::string name;           // header text in the piece, without carriage returns
  bool headerClosed = false;  // its line end is in the piece
  Part sequence;              // after the header line, up to the next start
};

class PieceBuffers;

// A piece of a file's text.
struct Piece {
  std::uint64_t number = 0;  // in its file, from 0
  std::uint64_t offset = 0;  // of raw[0] in the file's text
  std::unique_ptr<char[]> buffer;
  // buffer + 1 (buffer[0] is the byte before the piece), or a place in the
  // memory `view` holds (a mapped file, text already in memory).
  char* raw = nullptr;
  std::shared_ptr<const void> view;
  std::size_t size = 0;
  char before = '\n';   // the byte before raw[0] in the text (a line end at its start)
  // From the scan:
  bool bare = false;  // cleaned without digits and blanks
  Part prefix, rest;  // before the first line end and start, and from there to the first start
  bool hasLineFeed = false;
  std::vector<RecordStart> starts;

  Piece() = default;
  // A piece of the given bytes (for a template's last bytes that no piece
  // of the file holds).
  explicit Piece(std::string_view bytes);
  ~Piece();
  Piece(const Piece&) = delete;
  Piece& operator=(const Piece&) = delete;

 private:
  friend class PieceBuffers;
  std::shared_ptr<PieceBuffers> home_;  // where the buffer goes back
};

// Buffers for pieces of one size, reused (fresh pages cost a fault each).
// Safe to use from any thread.
class PieceBuffers : public std::enable_shared_from_this<PieceBuffers> {
 public:
  explicit PieceBuffers(std::size_t pieceBytes) : pieceBytes_(pieceBytes) {}
  std::size_t pieceBytes() const { return pieceBytes_; }
  // A piece with a buffer of pieceBytes (+ 1 for the byte before it).
  std::shared_ptr<Piece> take();

 private:
  friend struct Piece;
  void give(std::unique_ptr<char[]> buffer);
  std::size_t pieceBytes_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<char[]>> free_;
};

// Finds the record starts of the piece and the kept bytes of its parts.
// With the widest blocks (and AVX-512BW), in one read of the piece's bytes
// (the headers read again); otherwise the starts are found first and each
// part counted with the given blocks. Both give the same piece.
void scanPiece(Piece& p, Layout layout, std::size_t firstRecord,
               CleaningBlocks blocks = CleaningBlocks::Widest);

// Cleans the part of the piece (upper case, without line ends, and for a
// bare file without digits and blanks) into `to`, which has room for
// exactly part.kept bytes.
void cleanPart(const Piece& piece, const Part& part, char* to);

// Where the splitter's templates go.
class TemplateSink {
 public:
  virtual ~TemplateSink() = default;
  // A template begins (after the one before ended), with its name: the
  // header text without carriage returns, "Template_01" for a file without
  // a header.
  virtual void templateBegins(std::string name) = 0;
  // The next bytes of the current template: what cleaning the part of the
  // piece keeps (part.kept bytes, more than 0). The piece is shared with the
  // sink until it lets it go.
  virtual void templateBytes(const std::shared_ptr<Piece>& piece, const Part& part) = 0;
  // The current template has all its bytes.
  virtual void templateEnds() = 0;
};

class RecordSplitter {
 public:
  RecordSplitter() = default;
  // file names the file in messages; layout and firstRecord as the opener
  // found them.
  RecordSplitter(std::string file, Layout layout, std::size_t firstRecord)
      : file_(std::move(file)), layout_(layout), firstRecord_(firstRecord) {}

  Layout layout() const { return layout_; }
  std::size_t firstRecord() const { return firstRecord_; }

  // Takes the next scanned piece of the text. False with error set when a
  // template has become too large (2 GiB).
  bool take(const std::shared_ptr<Piece>& piece, TemplateSink& sink, std::string& error);
  // At the end of the text: ends the last template; a file without any
  // template gives one empty template.
  void finish(TemplateSink& sink);

  // The text bytes taken so far.
  std::uint64_t textBytes() const { return textBytes_; }
  // Templates begun so far.
  std::uint64_t templates() const { return templates_; }

 private:
  void begin(TemplateSink& sink, std::uint64_t rawStart, std::string name, bool headerClosed);
  void end(TemplateSink& sink);
  void place(const std::shared_ptr<Piece>& piece, const Part& part, TemplateSink& sink);
  void takeFastq(const std::shared_ptr<Piece>& piece, TemplateSink& sink);

  std::string file_;
  Layout layout_ = Layout::Bare;
  std::size_t firstRecord_ = 0;
  bool current_ = false;     // a template is under way
  bool begun_ = false;       // and the sink was told (its header is complete)
  std::string name_;         // of the current template while its header is open
  std::uint64_t rawStart_ = 0;
  std::uint64_t templates_ = 0;
  std::uint64_t textBytes_ = 0;
  // A FASTQ file's reads, line by line: the role of the line under way.
  enum class FastqLine { Between, Name, Sequence, Plus, Quality };
  FastqLine fastq_ = FastqLine::Between;
  bool lineStart_ = true;  // the next byte starts a line
  std::uint64_t seqBytes_ = 0, qualBytes_ = 0;
};

class TaskPool;

// The whole-file split of text already in memory, data[0, n): the one
// template the splitter makes of it, as a file of those bytes gives it. The
// text is viewed as pieces of chunkBytes, scanned and cleaned on the pool
// (or on this thread without one).
//
// In place (out == data, only without a pool): the sequence is written over
// data, from its start; otherwise out is a buffer of its own with room for
// n bytes.
// Returns the sequence's length; name gets the template's name.
std::size_t splitWholeText(char* data, std::size_t n, char* out, std::string& name,
                           TaskPool* pool, std::size_t chunkBytes);
