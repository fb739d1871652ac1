#include "cli/template_scan.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "input/template_open.h"

namespace {

// The letters of a stretch, and of them the nucleotide letters (A C G T U
// N in either case), counted without a branch or a table so that the
// compiler makes vector code of it: a byte with bit 5 set lies in a..z
// exactly where the byte is a letter of either case. A table per byte took
// a tenth of a millisecond over the 64 KiB, before every run; this, a
// twentieth of it.
void countLetters(const unsigned char* p, std::size_t length, std::size_t& letters,
                  std::size_t& nucleotides) {
  // Byte counts, a block of fewer than 256 bytes at a time: the compiler
  // adds 16 bytes' verdicts an instruction.
  constexpr std::size_t kBlock = 240;
  for (std::size_t at = 0; at < length; at += kBlock) {
    const std::size_t blockEnd = std::min(length, at + kBlock);
    std::uint8_t l = 0, n = 0;
    for (std::size_t i = at; i < blockEnd; ++i) {
      const std::uint8_t lower = p[i] | 0x20;
      l += static_cast<std::uint8_t>(lower - 'a') < 26;
      n += (lower == 'a') + (lower == 'c') + (lower == 'g') + (lower == 't') + (lower == 'u') +
           (lower == 'n');
    }
    letters += l;
    nucleotides += n;
  }
}

}  // namespace

// The letters of the sequence lines of the sniffed text: protein when fewer
// than half are A C G T U N (DNA, even with IUPAC codes, is nearly all of
// them; proteins hold about a quarter). A line starts at the text's start
// and after each carriage return or line feed, which are no letters: the
// whole text is counted in one pass, and the few header lines (">") come
// off again (line by line the counts cost five times as much).
bool looksLikeProtein(std::string_view text) {
  std::size_t letters = 0, nucleotides = 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  countLetters(bytes, text.size(), letters, nucleotides);
  for (std::size_t at = text.find('>'); at != std::string_view::npos; at = text.find('>', at + 1)) {
    if (at > 0 && text[at - 1] != '\n' && text[at - 1] != '\r') continue;
    const std::size_t end = std::min(text.find_first_of("\r\n", at), text.size());
    std::size_t headerLetters = 0, headerNucleotides = 0;
    countLetters(bytes + at, end - at, headerLetters, headerNucleotides);
    letters -= headerLetters;
    nucleotides -= headerNucleotides;
    at = end;
  }
  return letters >= 20 && nucleotides * 2 < letters;
}

namespace {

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
