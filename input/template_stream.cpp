#include "input/template_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "input/byte_source.h"
#include "input/decompress.h"
#include "input/template_parse.h"
#include "input/template_reader.h"

namespace {

// The header text of a record's first bytes as parseTemplate names it (up to
// the first line feed, without carriage returns); for a message about a
// record whose line feed was not reached, the text so far.
std::string recordName(std::string_view bytes) {
  const std::size_t lf = bytes.find('\n');
  std::string name;
  const std::size_t end = std::min<std::size_t>(lf == std::string_view::npos ? bytes.size() : lf, 1000);
  for (std::size_t i = 1; i < end; ++i)
    if (bytes[i] != '\r') name.push_back(bytes[i]);
  return name;
}

constexpr std::size_t kDefaultPieceBytes = 1u << 20;

}  // namespace

std::string recordTooLargeMessage(const std::string& path, std::uint64_t recordNumber,
                                  const std::string& name) {
  return templateReadMessage(path, "record " + std::to_string(recordNumber) + " (\"" + name +
                                       "\") is 2 GiB or larger, more than a template can hold");
}

std::string wholeTooLargeWhat(bool compressed) {
  return compressed ? "the decompressed data is 2 GiB or larger, more than a template can hold"
                    : "the file is 2 GiB or larger, more than a template can hold";
}

struct TemplateStream::State {
  std::string path;
  TemplateSplit split = TemplateSplit::WholeFile;
  int fd = -1;
  std::uint64_t size = 0;
  std::unique_ptr<ByteSource> text;  // the file's text (decompressed)
  Compression kind = Compression::None;
  std::size_t pieceBytes = kDefaultPieceBytes;
  TaskPool* pool = nullptr;

  // The text still to be split: buf[pos, buf.size()); `before` is the byte
  // before buf[pos] (a line feed at the start of the file).
  std::string buf;
  std::size_t pos = 0;
  char before = '\n';
  bool atEnd = false;     // nothing more to take from the file
  bool started = false;
  bool finished = false;  // every template has been given
  std::uint64_t records = 0;

  ~State() {
    text.reset();
    if (fd >= 0) ::close(fd);
  }

  // Refills buf with the next piece of text; false at the end or on failure.
  bool fill(std::string& error) {
    pos = 0;
    if (atEnd) {
      buf.clear();
      return false;
    }
    readUpTo(*text, pieceBytes, buf);
    if (buf.size() < pieceBytes) atEnd = true;
    if (text->failed()) {
      buf.clear();
      error = templateReadMessage(path, text->reason());
      return false;
    }
    return !buf.empty();
  }
};

TemplateStream::TemplateStream() : state_(std::make_unique<State>()) {}
TemplateStream::~TemplateStream() = default;

bool TemplateStream::open(const std::string& path, TemplateSplit split, std::string& error,
                          TaskPool* pool) {
  const std::size_t piece = state_->pieceBytes;
  state_ = std::make_unique<State>();
  state_->pieceBytes = piece;
  State& s = *state_;
  s.path = path;
  s.split = split;
  s.pool = pool;
  if (split == TemplateSplit::WholeFile) {
    struct stat st {};
    if (path != kStandardInputPath && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
      s.size = static_cast<std::uint64_t>(st.st_size);
    return true;  // readTemplate opens it and reports its own failures
  }
  struct stat st {};
  s.fd = openTemplateFile(path, st, error);
  if (s.fd < 0) return false;
  if (S_ISREG(st.st_mode)) s.size = static_cast<std::uint64_t>(st.st_size);
  s.text = openDecompressed(fileSource(s.fd, path), s.kind);
  return true;
}

void TemplateStream::setPieceBytes(std::size_t bytes) { state_->pieceBytes = std::max<std::size_t>(bytes, 1); }

std::uint64_t TemplateStream::bytesRead() const {
  const State& s = *state_;
  if (s.split == TemplateSplit::WholeFile) return s.finished ? s.size : 0;
  if (s.fd < 0) return 0;
  const off_t at = ::lseek(s.fd, 0, SEEK_CUR);
  return at > 0 ? static_cast<std::uint64_t>(at) : 0;
}
std::uint64_t TemplateStream::fileSize() const { return state_->size; }

bool TemplateStream::next(TemplateRecord& record, std::string& error) {
  State& s = *state_;
  error.clear();
  if (s.finished) return false;
  if (s.split == TemplateSplit::WholeFile) {
    s.finished = true;
    return readTemplate(s.path, record, error, s.pool);
  }
  if (!s.started) {
    const bool any = s.fill(error);
    s.started = true;
    if (!error.empty()) return false;
    if (!any || s.buf[0] != '>') {
      // Not a file of records: one template, as the whole-file reading
      // gives it.
      std::string bytes = std::move(s.buf);
      while (s.fill(error)) {
        if (bytes.size() + s.buf.size() >= kMaxTemplateFileBytes) {
          error = templateReadMessage(s.path, wholeTooLargeWhat(s.kind != Compression::None));
          return false;
        }
        bytes += s.buf;
      }
      if (!error.empty()) return false;
      s.finished = true;
      parseTemplate(std::move(bytes), record);
      return true;
    }
  }
  if (s.pos == s.buf.size() && !s.fill(error)) {
    s.finished = true;
    return false;  // error set on failure, empty at the end
  }
  // buf[pos] is the ">" of a record; it ends before the next ">" that
  // follows a line feed.
  ++s.records;
  std::string bytes;
  std::size_t from = s.pos + 1;
  s.before = '>';
  for (;;) {
    std::size_t end = s.buf.size();
    for (std::size_t i = from; i < s.buf.size(); ++i) {
      const void* hit = std::memchr(s.buf.data() + i, '>', s.buf.size() - i);
      if (!hit) break;
      i = static_cast<std::size_t>(static_cast<const char*>(hit) - s.buf.data());
      const char prev = i > 0 ? s.buf[i - 1] : s.before;
      if (prev == '\n' && !(i == s.pos && bytes.empty())) {
        end = i;
        break;
      }
    }
    if (bytes.size() + (end - s.pos) >= kMaxTemplateFileBytes) {
      bytes.append(s.buf, s.pos, std::min<std::size_t>(end - s.pos, 4096));
      error = recordTooLargeMessage(s.path, s.records, recordName(bytes));
      s.finished = true;
      return false;
    }
    bytes.append(s.buf, s.pos, end - s.pos);
    if (end < s.buf.size()) {
      s.pos = end;
      break;
    }
    s.before = s.buf.empty() ? s.before : s.buf.back();
    if (!s.fill(error)) {
      if (!error.empty()) return false;
      break;
    }
    from = 0;
  }
  parseTemplate(std::move(bytes), record);
  return true;
}

bool readTemplates(const std::string& path, TemplateSplit split,
                   std::vector<TemplateRecord>& records, std::string& error) {
  TemplateStream stream;
  if (!stream.open(path, split, error)) return false;
  for (;;) {
    TemplateRecord record;
    if (!stream.next(record, error)) return error.empty();
    records.push_back(std::move(record));
  }
}
