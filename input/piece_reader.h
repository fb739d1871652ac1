// The template files of a streamed run, read in pieces on the run's
// threads and split into templates: the interface the run's driver calls.
//
// One file at a time:
//
//   PieceReader reader(split, pieceBytes);
//   reader.open(path, error);                 // the opener's checks and messages
//   while (!reader.allRead()) {
//     reader.issueReads(spawn, maxPiecesOut); // reading tasks through spawn
//     ... run the tasks; after each one's done ...
//     reader.assemble(sink, error);           // the pieces read, in order, to the sink
//   }
//   reader.close(sink);                       // ends the file's last template
//
// Every call is made on the driver's thread; spawn's `run` functions run
// on any thread, its `done` functions on the driver's, after their `run`.
// A task that spawn drops (never runs) loses nothing: the piece it held
// goes with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "input/record_split.h"
#include "input/template_open.h"

class PieceReader {
 public:
  enum class Work { Read, Scan };
  // bytes: what the task reads or scans (a driver may run a small task
  // itself rather than wake a thread for it).
  using Spawn = std::function<void(Work, std::size_t bytes, std::function<void()> run,
                                   std::function<void()> done)>;

  // pieceBytes: the bytes of a read (at least 1).
  PieceReader(TemplateSplit split, std::size_t pieceBytes);
  ~PieceReader();
  PieceReader(const PieceReader&) = delete;
  PieceReader& operator=(const PieceReader&) = delete;

  // From the next file on, a whole-file reading refuses a file that holds
  // a second FASTA record (where reading it record by record would give
  // more than one template): assemble fails with message(path) at the
  // piece in which that record starts, before the piece reaches the sink.
  // An empty message lets the reading go on: message is then a note that
  // the file holds several records, called once per file.
  void refuseSecondRecord(std::function<std::string(const std::string& path)> message) {
    secondRecord_ = std::move(message);
  }

  // A regular plain file is read through read-only mappings of it, each
  // of at least this many bytes (by default a few pieces' worth); 0 reads
  // it into buffers of its own instead. From the next file on.
  void setWindowBytes(std::size_t bytes) { windowBytes_ = bytes; }

  // Opens the next file (the one before must be closed). False with a
  // message naming the file when it cannot be read (openTemplate's
  // refusals).
  bool open(const std::string& path, std::string& error);
  bool isOpen() const { return file_ != nullptr; }

  // Starts reads of the next pieces while fewer than maxPiecesOut are read
  // and not yet assembled (a compressed or piped file: one read at a time).
  void issueReads(const Spawn& spawn, std::size_t maxPiecesOut);
  // Hands the pieces read so far, in order, to the sink (at most
  // maxPieces of them). False with the message when reading failed or a
  // template grew too large.
  bool assemble(TemplateSink& sink, std::string& error, std::size_t maxPieces = SIZE_MAX);
  // Every piece of the open file has been read and assembled.
  bool allRead() const;
  // Ends the file's last template (a file without any gives one empty
  // template) and closes the file.
  void close(TemplateSink& sink);

  // Pieces read and not yet assembled, and the bytes each holds.
  std::size_t piecesOut() const;
  std::size_t pieceBytes() const { return buffers_->pieceBytes(); }
  // Of the open file: its size (0 for a pipe), the bytes read so far as
  // stored (compressed or not), and what a finished file counts as read
  // (its size, or the text read from a pipe).
  std::uint64_t fileSize() const;
  std::uint64_t bytesRead() const;
  std::uint64_t bytesWhenDone() const;
  // Pieces of the open file assembled so far.
  std::uint64_t piecesAssembled() const;
  // Templates begun in the open file.
  std::uint64_t templates() const;
  // Before a piece of the open file is assembled: the templates a piece
  // holds as the file's head shows them (its records, or its reads, in the
  // bytes looked at when it was opened, scaled to a piece); 1 for a file
  // that is one template. A guess: the rest of the file may differ.
  std::uint64_t templatesPerPieceInHead() const;
  // The most raw bytes of the open file's text after the part of the
  // piece that its template can still take: 0 when another record starts
  // right after the part in the piece, SIZE_MAX when the text is a stream
  // (compressed or piped) whose length is not known.
  std::size_t bytesAfter(const Piece& piece, const Part& part) const;

 private:
  struct FileState;
  // A piece read from a regular file is done (err: errno, -1 for a file that
  // became shorter, 0 for none).
  static void placeReadPiece(FileState& f, std::shared_ptr<Piece> piece, int err, bool second);
  TemplateSplit split_;
  std::function<std::string(const std::string&)> secondRecord_;
  std::shared_ptr<PieceBuffers> buffers_;
  std::size_t windowBytes_;
  std::unique_ptr<FileState> file_;
};
