/*
 * Turns a path into an open TemplateFile whose head holds the first bytes of its text, or into a
 * message saying why it cannot be read. openTemplate drives the work: openTemplateFile gives the
 * descriptor, pread fetches the head of a regular file, and a compressed or non-regular one is
 * read through a stream instead. The head then decides the refusals by content and, through
 * layoutOf, the layout. checkTemplate makes the checks that need no content, in the same words.
 * The descriptor and the stream over it live in TemplateFile and are released together.
 */
#include "input/template_open.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "input/template_record.h"

namespace {

constexpr char kFolderReason[] = "it is a folder, not a file";
constexpr char kFastqWhole[] =
    "it is a FASTQ file of reads; read it with --each-record (in the dialog: \"Each FASTA record is a "
    "template\"), each read a template";

// Puts the error text into the reason itself, so the caller leaves err at 0; passing both would
// print it twice.
std::string failedReading(int err) { return std::string("reading failed (") + std::strerror(err) + ")"; }

}  // namespace

std::string templateReadMessage(const std::string& path, const std::string& what, int err) {
  const std::string source = path == kStandardInputPath
                                 ? std::string("Cannot read the template from standard input: ")
                                 : "Cannot read template file \"" + path + "\": ";
  return source + what +
         (err ? std::string(" (") + std::strerror(err) + ")." : std::string("."));
}

std::string wholeTooLargeWhat(bool compressed) {
  return compressed ? "the decompressed data is 2 GiB or larger, more than a template can hold"
                    : "the file is 2 GiB or larger, more than a template can hold";
}

std::string recordTooLargeMessage(const std::string& path, std::uint64_t recordNumber,
                                  const std::string& name) {
  return templateReadMessage(path, "record " + std::to_string(recordNumber) + " (\"" + name +
                                       "\") is 2 GiB or larger, more than a template can hold");
}

bool checkTemplate(const std::string& path, std::string& error, bool sizeCapped) {
  if (path == kStandardInputPath) return true;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    error = templateReadMessage(path, "the file cannot be opened", errno);
    return false;
  }
  // Must come before the open below: opening a folder read-only succeeds on POSIX systems, so that
  // test alone would let it through.
  if (S_ISDIR(st.st_mode)) {
    error = templateReadMessage(path, kFolderReason);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    // Asks for read permission only, because opening a FIFO can block until a writer appears.
    if (::access(path.c_str(), R_OK) == 0) return true;
    error = templateReadMessage(path, "the file cannot be opened", errno);
    return false;
  }
  if (sizeCapped && static_cast<std::uint64_t>(st.st_size) >= kMaxTemplateFileBytes) {
    error = templateReadMessage(path, wholeTooLargeWhat(false));
    return false;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = templateReadMessage(path, "the file cannot be opened", errno);
    return false;
  }
  ::close(fd);
  return true;
}

int openTemplateFile(const std::string& path, struct stat& st, std::string& error) {
  // Duplicating standard input lets the caller close what it gets like any other descriptor while
  // descriptor 0 stays open.
  const int fd = path == kStandardInputPath ? ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0)
                                            : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = templateReadMessage(path, "the file cannot be opened", errno);
    return -1;
  }
  // Examines the descriptor, not the path, so st describes the file really opened even if the path
  // is replaced meanwhile.
  if (::fstat(fd, &st) != 0) {
    // The message is built before the close, which could overwrite errno.
    error = templateReadMessage(path, "the file cannot be examined", errno);
    ::close(fd);
    return -1;
  }
  if (S_ISDIR(st.st_mode)) {
    error = templateReadMessage(path, kFolderReason);
    ::close(fd);
    return -1;
  }
  return fd;
}

TemplateFile::~TemplateFile() { close(); }

// Can be called repeatedly: fd becomes -1, so the destructor after an explicit close does nothing
// more. The stream goes first because it was built over fd.
void TemplateFile::close() {
  text.reset();
  if (fd >= 0) ::close(fd);
  fd = -1;
}

std::uint64_t TemplateFile::storedBytesRead() const {
  if (fd < 0) return 0;
  // A pipe has no offset, so lseek gives -1 and the result is 0. pread does not move the offset
  // either, so the head read of a regular file is not counted.
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  return at > 0 ? static_cast<std::uint64_t>(at) : 0;
}

namespace {

bool lineEnd(char c) { return c == '\n' || c == '\r'; }

// Where line `from` of head ends (its line end, or head's end).
std::size_t endOfLine(std::string_view head, std::size_t from) {
  std::size_t i = from;
  while (i < head.size() && !lineEnd(head[i])) ++i;
  return i;
}

// Past the line end at i (CR, LF or CR LF).
std::size_t pastLineEnd(std::string_view head, std::size_t i) {
  // Testing CR before LF takes "\r\n" as one line end, while "\n\n" advances by one only, leaving
  // the second as an empty line.
  if (i < head.size() && head[i] == '\r') ++i;
  if (i < head.size() && head[i] == '\n') ++i;
  return i;
}

// Where the first line that is not blank starts, after a UTF-8 byte-order
// mark; head's size when every line in it is blank.
std::size_t firstFilledLine(std::string_view head) {
  std::size_t at = head.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
  while (at < head.size()) {
    // i looks ahead while at keeps the line's start. For "\n \n>x", at goes 0, 1, 3 and 3 is
    // returned; for "  >x" the result is 0, the blank, so layoutOf sees no ">" there.
    std::size_t i = at;
    while (i < head.size() && (head[i] == ' ' || head[i] == '\t')) ++i;
    if (i < head.size() && !lineEnd(head[i])) return at;
    at = pastLineEnd(head, i);
  }
  return head.size();
}

}  // namespace

bool looksLikeFastq(std::string_view head, std::size_t at) {
  // "@name", then sequence lines, then a line that starts with "+".
  if (at >= head.size() || head[at] != '@') return false;
  std::size_t line = pastLineEnd(head, endOfLine(head, at));
  bool sequence = false;
  while (line < head.size()) {
    const std::size_t end = endOfLine(head, line);
    // A line that reaches the end of head may be cut off, so it proves nothing, not even a "+"
    // line.
    if (end == head.size()) return false;  // not seen whole
    // For "@r\nAC\n+\n" the lines start at 0, 3 and 6, and the "+" at 6 gives true; a "+" directly
    // after the name line gives false.
    if (head[line] == '+') return sequence;
    if (head[line] == '@' || head[line] == '>') return false;
    sequence = true;
    line = pastLineEnd(head, end);
  }
  return false;
}

Layout layoutOf(std::string_view head, TemplateSplit split, std::size_t& firstRecord) {
  firstRecord = 0;
  // Only byte 0 counts here, as in splitTemplateHeader: a byte-order mark or blank line before ">"
  // makes the file Bare. Records and Fastq come only from the other split.
  if (split == TemplateSplit::WholeFile) {
    if (head.empty() || head[0] != '>') return Layout::Bare;
    return Layout::Header;
  }
  const std::size_t at = firstFilledLine(head);
  if (at < head.size() && head[at] == '>') {
    firstRecord = at;
    return Layout::Records;
  }
  if (looksLikeFastq(head, at)) {
    firstRecord = at;
    return Layout::Fastq;
  }
  return Layout::Bare;
}

bool openTemplate(const std::string& path, TemplateSplit split, TemplateFile& file,
                  std::string& error) {
  file.close();
  file.path = path;
  file.regular = false;
  file.size = 0;
  file.kind = Compression::None;
  file.head.clear();
  // Takes the message by value, so one built from file.text is complete before close() releases
  // that stream.
  auto refuse = [&](std::string message) {
    error = std::move(message);
    file.close();
    return false;
  };
  struct stat st {};
  file.fd = openTemplateFile(path, st, error);
  if (file.fd < 0) return false;
  file.regular = S_ISREG(st.st_mode);
  if (file.regular) file.size = static_cast<std::uint64_t>(st.st_size);
  // Compares the stored size, so a compressed file this large is refused too, before anything is
  // read.
  if (split == TemplateSplit::WholeFile && file.regular && file.size >= kMaxTemplateFileBytes)
    return refuse(templateReadMessage(path, wholeTooLargeWhat(false)));
  // The first bytes tell a compressed file (whatever its name). A regular
  // file's are read at their offset, so that a plain one can then be read
  // in pieces at once.
  if (file.regular) {
    file.head.resize(kHeadBytes);
    std::size_t have = 0;
    // pread may return fewer bytes than asked, so it is repeated until the head is full or the
    // file ends; an interrupted call is simply retried.
    while (have < kHeadBytes) {
      const ssize_t got = ::pread(file.fd, file.head.data() + have, kHeadBytes - have,
                                  static_cast<off_t>(have));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return refuse(templateReadMessage(path, failedReading(errno)));
      if (got == 0) break;
      have += static_cast<std::size_t>(got);
    }
    file.head.resize(have);
    file.kind = compressionOf(std::string_view(file.head).substr(0, kMagicBytes));
  }
  if (!file.regular || file.kind != Compression::None) {
    // The pread calls left the offset alone, so the stream still meets the compressed data from
    // its first byte.
    std::unique_ptr<ByteSource> text = openDecompressed(fileSource(file.fd, path), file.kind);
    readUpTo(*text, kHeadBytes, file.head);
    if (text->failed()) return refuse(templateReadMessage(path, text->reason()));
    // Filling head consumed those bytes from the stream; they are put back in front so that text
    // starts at the first byte.
    file.text = prefixedSource(file.head, std::move(text));
  }
  // Archives and what else is not a sequence, by what the text holds.
  if (std::string why = unreadableReason(file.head, file.kind); !why.empty())
    return refuse(templateReadMessage(path, why));
  // Needs head to hold the text itself, so it runs after any decompression.
  file.layout = layoutOf(file.head, split, file.firstRecord);
  // Reads are templates only one by one.
  if (split == TemplateSplit::WholeFile) {
    // The WholeFile layout never says Fastq, so the head is judged again as records; at is a
    // throwaway that keeps file.firstRecord untouched.
    std::size_t at = 0;
    if (layoutOf(file.head, TemplateSplit::EachRecord, at) == Layout::Fastq)
      return refuse(templateReadMessage(path, kFastqWhole));
  }
  // A file that is not one of records is one template.
  if (file.layout == Layout::Bare && file.regular && file.kind == Compression::None &&
      file.size >= kMaxTemplateFileBytes)
    return refuse(templateReadMessage(path, wholeTooLargeWhat(false)));
  return true;
}

std::optional<std::uint64_t> regularFileSize(const std::string& path) {
  struct stat st {};
  if (path == kStandardInputPath || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}
