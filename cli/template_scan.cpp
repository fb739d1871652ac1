#include "cli/template_scan.h"

#include <sys/stat.h>

#include <array>
#include <cstring>
#include <string>
#include <string_view>

#include "input/template_open.h"

namespace {

// Per byte: 1 for a letter, 2 more for a nucleotide letter (A C G T U N in
// either case).
constexpr std::array<unsigned char, 256> kLetterKinds = [] {
  std::array<unsigned char, 256> kinds{};
  for (int c = 'A'; c <= 'Z'; ++c) kinds[c] = kinds[c + 32] = 1;
  for (char c : std::string_view("ACGTUN")) kinds[static_cast<unsigned char>(c)] = kinds[c + 32] = 3;
  return kinds;
}();

// The letters of the sequence lines of the sniffed text: protein when fewer
// than half are A C G T U N (DNA, even with IUPAC codes, is nearly all of
// them; proteins hold about a quarter). Line by line, each one's letters
// counted through a table (a byte at a time with branches took a fifth of
// a millisecond over the 64 KiB, before every run).
bool looksLikeProtein(std::string_view text) {
  std::size_t letters = 0, nucleotides = 0;
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    // The line up to its line end (a carriage return or a line feed).
    const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    if (!lf) lf = end;
    const char* cr = static_cast<const char*>(std::memchr(p, '\r', static_cast<std::size_t>(lf - p)));
    const char* lineEnd = cr ? cr : lf;
    if (*p != '>') {
      std::size_t kinds = 0, nucleotideKinds = 0;
      for (const char* q = p; q < lineEnd; ++q) {
        const unsigned k = kLetterKinds[static_cast<unsigned char>(*q)];
        kinds += k & 1;
        nucleotideKinds += k >> 1;
      }
      letters += kinds;
      nucleotides += nucleotideKinds;
    }
    p = lineEnd + 1;
  }
  return letters >= 20 && nucleotides * 2 < letters;
}

// A first line with a "/" or a "." and no blank, which no sequence line and
// no header has: a list of file names given as a template.
bool looksLikeFileName(std::string_view text) {
  const std::string_view line = text.substr(0, text.find_first_of("\r\n"));
  if (line.empty() || line[0] == '>') return false;
  if (line.find_first_of(" \t") != std::string_view::npos) return false;
  return line.find_first_of("/.") != std::string_view::npos;
}

}  // namespace

TemplateScan scanTemplate(const std::string& path) {
  TemplateScan scan;
  // Only a regular file: reading a stream here would take what it holds.
  if (!regularFileSize(path)) return scan;
  TemplateFile file;
  std::string error;
  if (!openTemplate(path, TemplateSplit::EachRecord, file, error)) return scan;
  scan.scanned = true;
  std::string_view head = file.head;
  if (head.substr(0, 3) == "\xEF\xBB\xBF") head.remove_prefix(3);
  // A template's leading blank lines are not its first line.
  const std::size_t firstText = head.find_first_not_of("\r\n");
  head = firstText == std::string_view::npos ? std::string_view() : head.substr(firstText);
  // Reads' quality lines are letters too, and reads are not protein.
  scan.protein = file.layout != Layout::Fastq && looksLikeProtein(head);
  scan.fileNameLine = looksLikeFileName(head);
  return scan;
}
