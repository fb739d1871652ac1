#include "run/template_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "run/gzip_input.h"

namespace {

inline char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// Removes the bytes for which drop() is true and upper-cases the rest, in one pass.
template <typename Drop>
void cleanInPlace(std::string& s, std::size_t from, Drop drop) {
  char* out = s.data();
  const char* in = s.data() + from;
  const char* end = s.data() + s.size();
  for (; in != end; ++in) {
    const char c = *in;
    if (!drop(c)) *out++ = upper(c);
  }
  s.resize(static_cast<std::size_t>(out - s.data()));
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
  record.name.clear();
  if (!bytes.empty() && bytes[0] == '>') {
    const std::size_t lf = bytes.find('\n');
    if (lf != std::string::npos) {
      // The header text between ">" and the line feed, without CR and LF.
      for (std::size_t i = 1; i < lf; ++i)
        if (bytes[i] != '\r') record.name.push_back(bytes[i]);
      cleanInPlace(bytes, lf, [](char c) { return c == '\r' || c == '\n'; });
    } else {
      // No line feed: nothing is removed and the name stays empty.
      cleanInPlace(bytes, 0, [](char c) { return c == '\r' || c == '\n'; });
    }
  } else {
    record.name = "Template_01";
    cleanInPlace(bytes, 0, [](char c) {
      return (c >= '0' && c <= '9') || c == ' ' || c == '\r' || c == '\n';
    });
  }
  record.length = static_cast<std::int32_t>(bytes.size());
  record.sequence = std::move(bytes);
}

bool readTemplate(const std::string& path, TemplateRecord& record, std::string& error) {
  // Standard input is read through a duplicate, closed like any file's.
  const int fd = path == kStandardInputPath ? ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0)
                                            : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = describe(path, "the file cannot be opened", errno);
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    error = describe(path, "the file cannot be examined", err);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    error = describe(path, "it is a folder, not a file", 0);
    return false;
  }
  if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) >= kMaxTemplateFileBytes) {
    ::close(fd);
    error = describe(path, "the file is 2 GiB or larger, more than a template can hold", 0);
    return false;
  }
  // Read in large blocks until end of file (the size may change under us, and
  // pipes have none); never past the 2 GiB limit.
  std::string bytes;
  std::size_t len = 0;
  bytes.resize(S_ISREG(st.st_mode) ? static_cast<std::size_t>(st.st_size) + 1 : (1u << 20));
  for (;;) {
    if (len == bytes.size()) {
      if (len >= kMaxTemplateFileBytes) {
        ::close(fd);
        error = describe(path, "the file is 2 GiB or larger, more than a template can hold", 0);
        return false;
      }
      bytes.resize(std::min<std::size_t>(len * 2, kMaxTemplateFileBytes));
    }
    const ssize_t got = ::read(fd, bytes.data() + len, bytes.size() - len);
    if (got < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      error = describe(path, "reading failed", err);
      return false;
    }
    if (got == 0) break;
    len += static_cast<std::size_t>(got);
  }
  bytes.resize(len);
  ::close(fd);
  // A gzip file (recognised by its magic number, whatever its name) is read
  // as the text it holds.
  if (looksLikeGzip(bytes)) {
    std::string plain, what;
    if (!inflateGzip(bytes, kMaxTemplateFileBytes, plain, what)) {
      error = describe(path, what.c_str(), 0);
      return false;
    }
    bytes = std::move(plain);
  }
  parseTemplate(std::move(bytes), record);
  return true;
}
