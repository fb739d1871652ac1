// Writing a set of files (a panel's folder of result files) so that after
// the write, a failure or a signal they are all new or all as they were,
// and after a crash each one is old or new, never partial.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "output/atomic_write.h"

class TaskPool;

struct FileToWrite {
  std::string path;
  OutputProducer produce;
  std::optional<std::uint64_t> size;  // the exact byte count, when known
};

struct FileSetFailure {
  std::size_t file = 0;  // the number of the file that failed
  WriteFailure failure;
  // True when the renames were cut short (a rename failed): the files in
  // renamed (in order) are new, the others as they were.
  bool renamesCut = false;
  std::vector<std::size_t> renamed;
};

// How the new files' bytes are made durable before the renames.
enum class SetFlush {
  Chosen,      // as below
  FileSystem,  // one syncfs of each file system the files are on
  EachFile,    // every file's fdatasync, issued at once on the pool's threads
               // (without a pool, as FileSystem)
};

// Writes every file: each under a temporary name beside it (as
// writeFileAtomically does, its mode and owner taken over), on the pool's
// threads when a pool is given, its write-back started as soon as it is
// written; then the flush of them all, awaited once: by default one syncfs
// of their file system when the system holds little other unwritten data
// (a syncfs waits for all of it), otherwise each file's own fdatasync, on
// the pool's threads (a syncfs all the same where the files are too many to
// hold open); then
// each renamed over its target (on the pool's threads too, where there are
// enough files); then the folders flushed. On the pool, the files replaced
// are held until then and freed by a child process that ends right after
// (/bin/cat on a pipe): their freeing is most of a rename's cost. A failure before
// the renames, or a signal that ends the process before them, removes
// every temporary file: no target is touched. A signal that comes during the
// renames takes effect once they are done. A file that names a stream or a
// device is written in place, as writeFileAtomically writes it. False with
// failure filled in.
bool writeFilesAtomically(std::span<const FileToWrite> files, TaskPool* pool,
                          FileSetFailure& failure, SetFlush flush = SetFlush::Chosen);
