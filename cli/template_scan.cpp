#include "cli/template_scan.h"

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "input/template_open.h"

namespace {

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
bool looksLikeProtein(std::string_view text) {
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
  struct stat st {};
  if (path == kStandardInputPath || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return scan;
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
