#include "run/template_reader.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "run/byte_source.h"
#include "run/decompress.h"
#include "run/gzip_input.h"

namespace {

inline char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

inline bool dropByte(char c, bool bare) {
  return c == '\r' || c == '\n' || (bare && ((c >= '0' && c <= '9') || c == ' '));
}

// Copies in[0, n) to out, upper-cased, without the line ends (and, for a
// file without a header, without digits and blanks). out may be in itself
// or lie before it: it never overtakes the input. Returns the bytes written.
std::size_t cleanBytes(const char* in, std::size_t n, char* out, bool bare) {
  const char* const end = in + n;
  char* const out0 = out;
#ifdef __SSE2__
  // Sixteen bytes at a time: a block without a dropped byte is stored whole;
  // otherwise its bytes up to the first dropped one are kept and the scan
  // resumes after it (lines are long, so most blocks are whole).
  const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n'), blank = _mm_set1_epi8(' ');
  const __m128i lowerBias = _mm_set1_epi8(static_cast<char>(0x80 - 'a'));
  const __m128i lowerLimit = _mm_set1_epi8(static_cast<char>(0x80 + 26));
  const __m128i digitBias = _mm_set1_epi8(static_cast<char>(0x80 - '0'));
  const __m128i digitLimit = _mm_set1_epi8(static_cast<char>(0x80 + 10));
  const __m128i caseBit = _mm_set1_epi8(0x20);
  while (end - in >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    __m128i drop = _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf));
    if (bare) {
      drop = _mm_or_si128(drop, _mm_cmpeq_epi8(v, blank));
      drop = _mm_or_si128(drop, _mm_cmplt_epi8(_mm_add_epi8(v, digitBias), digitLimit));
    }
    const __m128i lower = _mm_cmplt_epi8(_mm_add_epi8(v, lowerBias), lowerLimit);
    const __m128i up = _mm_sub_epi8(v, _mm_and_si128(lower, caseBit));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(drop));
    if (mask == 0) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), up);  // out <= in: only read bytes
      out += 16;
      in += 16;
      continue;
    }
    const unsigned keep = static_cast<unsigned>(__builtin_ctz(mask));
    if (in - out >= 16) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), up);  // ends before in
    } else {
      for (unsigned k = 0; k < keep; ++k) out[k] = upper(in[k]);
    }
    out += keep;
    in += keep + 1;
  }
#endif
  for (; in != end; ++in) {
    const char c = *in;
    if (!dropByte(c, bare)) *out++ = upper(c);
  }
  return static_cast<std::size_t>(out - out0);
}

// Parses the file bytes data[0, n) into the record; the sequence goes to
// out (which may be data itself). Returns the sequence length.
std::size_t parseInto(const char* data, std::size_t n, char* out, TemplateRecord& record) {
  record.name.clear();
  if (n > 0 && data[0] == '>') {
    const void* hit = std::memchr(data, '\n', n);
    if (hit) {
      const std::size_t lf = static_cast<std::size_t>(static_cast<const char*>(hit) - data);
      // The header text between ">" and the line feed, without CR and LF.
      for (std::size_t i = 1; i < lf; ++i)
        if (data[i] != '\r') record.name.push_back(data[i]);
      return cleanBytes(data + lf, n - lf, out, false);
    }
    // No line feed: nothing is removed and the name stays empty.
    return cleanBytes(data, n, out, false);
  }
  record.name = "Template_01";
  return cleanBytes(data, n, out, true);
}

// A string of n bytes for a large sequence. The memory is asked for in huge
// pages where the system offers them: filling a fresh buffer otherwise
// costs one page fault per 4 KiB.
std::string largeBuffer(std::size_t n) {
  std::string s;
  s.reserve(n);
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t kHuge = 2u << 20;
  if (n >= 2 * kHuge) {
    const auto from = (reinterpret_cast<std::uintptr_t>(s.data()) + kHuge - 1) & ~(kHuge - 1);
    const auto to = (reinterpret_cast<std::uintptr_t>(s.data()) + n) & ~(kHuge - 1);
    if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
  }
#endif
  s.resize(n);
  return s;
}

// The sequence of data[0, n) (after any header line) cleaned in chunks on
// the pool. Every byte is kept or dropped on its own, so each chunk is
// cleaned in place, the kept counts give each chunk's place in the
// sequence, and the chunks are copied there. data is overwritten.
// ready, when not null, is a buffer of at least n bytes made beforehand (on
// another thread, while the file was read); it becomes the sequence.
std::string cleanInChunks(char* data, std::size_t n, bool bare, TaskPool& pool,
                          std::size_t chunk, std::string* ready) {
  chunk = std::max<std::size_t>(chunk, 1);
  const std::size_t count = (n + chunk - 1) / chunk;
  std::vector<std::size_t> kept(count);
  pool.runTasks(count, [&](std::size_t i) {
    char* const from = data + i * chunk;
    kept[i] = cleanBytes(from, std::min(chunk, n - i * chunk), from, bare);
  });
  std::vector<std::size_t> at(count + 1, 0);
  for (std::size_t i = 0; i < count; ++i) at[i + 1] = at[i] + kept[i];
  std::string out = ready && ready->size() >= at[count] ? std::move(*ready) : largeBuffer(at[count]);
  pool.runTasks(count, [&](std::size_t i) {
    if (kept[i]) std::memcpy(out.data() + at[i], data + i * chunk, kept[i]);
  });
  out.resize(at[count]);
  return out;
}

// parseInto with the cleaning in chunks on the pool.
void parseInChunks(char* data, std::size_t n, TemplateRecord& record, TaskPool& pool,
                   std::size_t chunk, std::string* ready = nullptr) {
  record.name.clear();
  std::size_t from = 0;
  bool bare = false;
  if (n > 0 && data[0] == '>') {
    const void* hit = std::memchr(data, '\n', n);
    if (hit) {
      from = static_cast<std::size_t>(static_cast<const char*>(hit) - data);
      for (std::size_t i = 1; i < from; ++i)
        if (data[i] != '\r') record.name.push_back(data[i]);
    }
  } else {
    record.name = "Template_01";
    bare = true;
  }
  std::string sequence = cleanInChunks(data + from, n - from, bare, pool, chunk, ready);
  record.length = static_cast<std::int32_t>(sequence.size());
  record.sequence = std::move(sequence);
}

// Fresh memory for n bytes that are all about to be written, not zeroed
// first (in huge pages where offered; the writers fault the pages in).
std::unique_ptr<char[]> rawBuffer(std::size_t n) {
  std::unique_ptr<char[]> p(new char[n]);
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t kHuge = 2u << 20;
  const auto from = (reinterpret_cast<std::uintptr_t>(p.get()) + kHuge - 1) & ~(kHuge - 1);
  const auto to = (reinterpret_cast<std::uintptr_t>(p.get()) + n) & ~(kHuge - 1);
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#endif
  return p;
}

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

std::string describe(const std::string& path, const char* what, int err) {
  const std::string source = path == kStandardInputPath
                                 ? std::string("Cannot read the template from standard input: ")
                                 : "Cannot read template file \"" + path + "\": ";
  return source + what +
         (err ? std::string(" (") + std::strerror(err) + ")." : std::string("."));
}

}  // namespace

void parseTemplate(std::string bytes, TemplateRecord& record) {
  const std::size_t len = parseInto(bytes.data(), bytes.size(), bytes.data(), record);
  bytes.resize(len);
  record.length = static_cast<std::int32_t>(len);
  record.sequence = std::move(bytes);
}

void parseTemplate(std::string_view bytes, TemplateRecord& record) {
  std::string out = largeBuffer(bytes.size());
  const std::size_t len = parseInto(bytes.data(), bytes.size(), out.data(), record);
  out.resize(len);
  record.length = static_cast<std::int32_t>(len);
  record.sequence = std::move(out);
}

void ThreadTasks::runTasks(std::size_t count, const std::function<void(std::size_t)>& task) {
  const std::size_t helpers = std::min<std::size_t>(threads_, count);
  if (helpers <= 1) {
    for (std::size_t i = 0; i < count; ++i) task(i);
    return;
  }
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < count;) task(i);
  };
  std::vector<std::thread> pool;
  pool.reserve(helpers - 1);
  for (std::size_t t = 1; t < helpers; ++t) pool.emplace_back(work);
  work();
  for (std::thread& t : pool) t.join();
}

void parseTemplate(std::string bytes, TemplateRecord& record, TaskPool& pool,
                   std::size_t chunkBytes) {
  parseInChunks(bytes.data(), bytes.size(), record, pool, chunkBytes);
}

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
  } file{path == kStandardInputPath ? ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0)
                                    : ::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  const int fd = file.fd;
  if (fd < 0) {
    error = describe(path, "the file cannot be opened", errno);
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    file.close();
    error = describe(path, "the file cannot be examined", err);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    file.close();
    error = describe(path, "it is a folder, not a file", 0);
    return false;
  }
  if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) >= kMaxTemplateFileBytes) {
    file.close();
    error = describe(path, "the file is 2 GiB or larger, more than a template can hold", 0);
    return false;
  }
  // The first bytes tell a compressed file (whatever its name).
  char magic[kMagicBytes] = {};
  ssize_t magicLength = S_ISREG(st.st_mode) ? ::pread(fd, magic, sizeof magic, 0) : -1;
  const Compression packed =
      magicLength > 0 ? compressionOf(std::string_view(magic, static_cast<std::size_t>(magicLength)))
                      : Compression::None;
  // A large plain file with a pool: read in pieces at once and cleaned in
  // chunks.
  if (pool && packed == Compression::None && magicLength >= 0 &&
      static_cast<std::size_t>(st.st_size) >= 2 * kCleanChunkBytes) {
    const std::size_t size = static_cast<std::size_t>(st.st_size);
    std::unique_ptr<char[]> raw = rawBuffer(size);
    // The sequence's buffer, filled with zeros as a string is, is made on a
    // thread of its own while the file is read.
    std::string ready;
    std::exception_ptr readyFailed;
    std::thread maker([&] {
      try {
        ready = largeBuffer(size);
      } catch (...) {
        readyFailed = std::current_exception();
      }
    });
    struct Join {
      std::thread& t;
      ~Join() {
        if (t.joinable()) t.join();
      }
    } join{maker};
    const bool whole = readInPieces(fd, raw.get(), size, *pool);
    maker.join();
    if (readyFailed) {
      file.close();
      std::rethrow_exception(readyFailed);
    }
    // A file that became compressed while it was read takes the ordinary way.
    if (whole && compressionOf(std::string_view(raw.get(), std::min(size, kMagicBytes))) ==
                     Compression::None) {
      file.close();
      parseInChunks(raw.get(), size, record, *pool, kCleanChunkBytes, &ready);
      return true;
    }
    // Changed while read: read again from the start, the ordinary way.
    if (::lseek(fd, 0, SEEK_SET) != 0) {
      const int err = errno;
      file.close();
      error = describe(path, "reading failed", err);
      return false;
    }
  }
  // Read, not mapped: a file that another program truncates while it is
  // read would fault on access to its mapping and end the process.
  // Read in large blocks until end of file (the size may change under us, and
  // pipes have none), through the decompressor when the file is compressed;
  // never past the 2 GiB limit.
  Compression kind = Compression::None;
  std::unique_ptr<ByteSource> text = openDecompressed(fileSource(fd, path), kind);
  std::uint64_t room = 1u << 20;
  if (S_ISREG(st.st_mode)) {
    const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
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
  file.close();
  if (!whole) {
    error = describe(path,
                     !tooLarge ? text->reason().c_str()
                     : kind == Compression::None
                         ? "the file is 2 GiB or larger, more than a template can hold"
                         : "the decompressed data is 2 GiB or larger, more than a template can hold",
                     0);
    return false;
  }
  if (pool && bytes.size() >= 2 * kCleanChunkBytes) {
    parseTemplate(std::move(bytes), record, *pool);
    return true;
  }
  parseTemplate(std::move(bytes), record);
  return true;
}
