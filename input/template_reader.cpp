// Reading a template file: its bytes (in pieces at once on a pool for a
// large file), then unpacked when compressed, then parsed.
#include "input/template_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>

#include "input/byte_source.h"
#include "input/decompress.h"
#include "input/gzip_input.h"
#include "input/large_buffer.h"

namespace {

// Reads the regular file's size bytes into buf in pieces at once on the
// pool. False when a piece fails or comes short, or the file has grown: the
// caller then reads the file the ordinary way.
bool readInPieces(int fd, char* buf, std::size_t size, TaskPool& pool) {
  const std::size_t piece = kCleanChunkBytes;
  std::atomic<bool> whole{true};
  pool.runTasks((size + piece - 1) / piece, [&](std::size_t i) {
    std::size_t at = i * piece, left = std::min(piece, size - at);
    while (left > 0) {
      const ssize_t got = ::pread(fd, buf + at, left, static_cast<off_t>(at));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        whole = false;
        return;
      }
      at += static_cast<std::size_t>(got);
      left -= static_cast<std::size_t>(got);
    }
  });
  if (!whole) return false;
  char past;
  ssize_t got;
  do got = ::pread(fd, &past, 1, static_cast<off_t>(size));
  while (got < 0 && errno == EINTR);
  return got == 0;
}

}  // namespace

bool readTemplate(const std::string& path, TemplateRecord& record, std::string& error,
                  TaskPool* pool) {
  // Standard input is read through a duplicate, closed like any file's.
  // Closed on every way out, a thrown bad_alloc included.
  struct OpenFile {
    int fd;
    ~OpenFile() { close(); }
    void close() {
      if (fd >= 0) ::close(fd);
      fd = -1;
    }
  };
  TemplateFile opened;
  if (!openTemplate(path, TemplateSplit::WholeFile, opened, error)) return false;
  OpenFile file{opened.fd};
  opened.fd = -1;
  const Compression packed = opened.kind;
  const bool regular = opened.regular;
  const std::uint64_t fileSize = opened.size;
  const int fd = file.fd;
  // A large plain file with a pool: read in pieces at once and cleaned in
  // chunks.
  if (pool && packed == Compression::None && regular && fileSize >= 2 * kCleanChunkBytes) {
    const std::size_t size = static_cast<std::size_t>(fileSize);
    std::unique_ptr<char[]> raw = rawBuffer(size);
    // The sequence's buffer, filled with zeros as a string is (its pages
    // come on first touch, while the chunks are cleaned into it).
    std::string ready = largeBuffer(size);
    const bool whole = readInPieces(fd, raw.get(), size, *pool);
    // A file that became compressed while it was read takes the ordinary way.
    if (whole && compressionOf(std::string_view(raw.get(), std::min(size, kMagicBytes))) ==
                     Compression::None) {
      file.close();
      parseTemplateInChunks(raw.get(), size, record, *pool, kCleanChunkBytes, &ready);
      return true;
    }
    // Changed while read: read again from the start, the ordinary way.
    if (::lseek(fd, 0, SEEK_SET) != 0) {
      const int err = errno;
      file.close();
      error = templateReadMessage(path, "reading failed", err);
      return false;
    }
  }
  // Read, not mapped: a file that another program truncates while it is
  // read would fault on access to its mapping and end the process.
  // Read in large blocks until end of file (the size may change under us, and
  // pipes have none), through the decompressor when the file is compressed;
  // never past the 2 GiB limit.
  // The opener's stream (the first bytes it looked at, then the rest), or
  // for a regular plain file the descriptor from its start (examined again:
  // it may have changed since it was opened).
  Compression kind = packed;
  std::unique_ptr<ByteSource> text;
  if (opened.text) {
    text = std::move(opened.text);
  } else if (::lseek(fd, 0, SEEK_SET) == 0) {
    text = openDecompressed(fileSource(fd, path), kind);
  } else {
    const int err = errno;
    error = templateReadMessage(path, "reading failed", err);
    return false;
  }
  std::uint64_t room = 1u << 20;
  if (regular) {
    const std::uint64_t size = fileSize;
    room = size + 1;
    if (kind == Compression::Gzip) {
      char tail[4];
      if (size >= 4 && ::pread(fd, tail, 4, static_cast<off_t>(size - 4)) == 4)
        room = gzipSizeGuess(std::string_view(tail, 4), size) + 1;
    } else if (kind != Compression::None) {
      room = 4 * size + 1;
    }
  }
  std::string bytes = largeBuffer(static_cast<std::size_t>(
      std::min<std::uint64_t>(std::max<std::uint64_t>(room, 64u << 10), kMaxTemplateFileBytes)));
  bool tooLarge = false;
  const bool whole = readAll(*text, kMaxTemplateFileBytes, bytes, tooLarge);
  if (!whole) {
    error = templateReadMessage(path, !tooLarge ? text->reason() : wholeTooLargeWhat(kind != Compression::None));
    return false;
  }
  text.reset();
  file.close();
  if (pool && bytes.size() >= 2 * kCleanChunkBytes) {
    parseTemplate(std::move(bytes), record, *pool);
    return true;
  }
  parseTemplate(std::move(bytes), record);
  return true;
}
