#include "cli/template_scan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "input/byte_source.h"
#include "input/decompress.h"
#include "input/template_reader.h"

namespace {

constexpr std::size_t kSniffBytes = 64 * 1024;
constexpr std::size_t kReadBytes = 1 << 20;

bool isNucleotideLetter(char c) {
  switch (c | 0x20) {
    case 'a': case 'c': case 'g': case 't': case 'u': case 'n':
      return true;
    default:
      return false;
  }
}

// The letters of the sequence lines of the sniffed text: protein when fewer
// than half are A C G T U N (DNA, even with IUPAC codes, is nearly all of
// them; proteins hold about a quarter).
bool looksLikeProtein(const std::string& text) {
  std::size_t letters = 0, nucleotides = 0;
  bool header = false, lineStart = true;
  for (char c : text) {
    if (lineStart) header = c == '>';
    lineStart = c == '\n' || c == '\r';
    if (header || lineStart) continue;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
      ++letters;
      if (isNucleotideLetter(c)) ++nucleotides;
    }
  }
  return letters >= 20 && nucleotides * 2 < letters;
}

// A first line with a "/" or a "." and no blank, which no sequence line and
// no header has: a list of file names given as a template.
bool looksLikeFileName(const std::string& text) {
  const std::size_t end = text.find_first_of("\r\n");
  const std::string line = text.substr(0, end);
  if (line.empty() || line[0] == '>') return false;
  if (line.find_first_of(" \t") != std::string::npos) return false;
  return line.find_first_of("/.") != std::string::npos;
}

}  // namespace

TemplateScan scanTemplate(const std::string& path, bool countRecords) {
  TemplateScan scan;
  if (path == kStandardInputPath) return scan;
  struct stat st {};
  std::string error;
  const int fd = openTemplateFile(path, st, error);
  if (fd < 0) return scan;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (!S_ISREG(st.st_mode)) return scan;
  Compression kind = Compression::None;
  std::unique_ptr<ByteSource> text = openDecompressed(fileSource(fd, path), kind);
  const bool compressed = kind != Compression::None;
  scan.scanned = true;

  std::string sniff;
  std::unique_ptr<char[]> buf(new char[kReadBytes]);
  char before = '\n';
  bool first = true;
  for (;;) {
    std::size_t n = text->read(buf.get(), kReadBytes);
    if (n == 0) break;
    const char* p = buf.get();
    if (first) {
      first = false;
      if (n >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0) {
        p += 3;
        n -= 3;
      }
    }
    if (sniff.size() < kSniffBytes) sniff.append(p, std::min(n, kSniffBytes - sniff.size()));
    // Line starts: after a line feed or a carriage return (CR-only ends).
    // The ">"s found with memchr: a byte loop over a 5 Mbp genome was 8 % of
    // a one-pair run.
    for (const char* at = p; n > 0;) {
      const void* hit = std::memchr(at, '>', static_cast<std::size_t>(p + n - at));
      if (!hit) break;
      const char* q = static_cast<const char*>(hit);
      const char prev = q == p ? before : q[-1];
      if (prev == '\n' || prev == '\r') ++scan.records;
      at = q + 1;
    }
    if (n > 0) before = p[n - 1];
    if (!countRecords && sniff.size() >= kSniffBytes) break;
    if (compressed && scan.records >= 2) {
      scan.records = 2;
      scan.atLeast = true;
      break;
    }
  }
  // A template's leading blank lines are not its first line.
  const std::size_t firstText = sniff.find_first_not_of("\r\n");
  const std::string head = firstText == std::string::npos ? std::string() : sniff.substr(firstText);
  scan.protein = looksLikeProtein(head);
  scan.fileNameLine = looksLikeFileName(head);
  return scan;
}
