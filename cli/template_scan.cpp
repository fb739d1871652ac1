#include "cli/template_scan.h"

#include <sys/stat.h>

#include <functional>
#include <string>
#include <string_view>

#include "input/piece_reader.h"
#include "input/record_split.h"
#include "input/template_open.h"

namespace {

// Records are counted a piece at a time, as the streamed run reads them.
constexpr std::size_t kCountPieceBytes = 1 << 20;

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

// The splitter's templates are only counted: their bytes are not kept.
class Uncleaned : public TemplateSink {
 public:
  void templateBegins(std::string) override {}
  void templateBytes(const std::shared_ptr<Piece>&, const Part&) override {}
  void templateEnds() override {}
};

// The records of the file as each-record reading splits them: the opener's
// layout and the record splitter, one piece at a time on this thread. A
// compressed file stops at its second record (atLeast).
void countRecords(const std::string& path, bool compressed, TemplateScan& scan) {
  PieceReader reader(TemplateSplit::EachRecord, kCountPieceBytes);
  std::string error;
  if (!reader.open(path, error)) return;
  const PieceReader::Spawn atOnce = [](PieceReader::Work, std::size_t, std::function<void()> run,
                                       std::function<void()> done) {
    run();
    done();
  };
  Uncleaned sink;
  while (!reader.allRead()) {
    reader.issueReads(atOnce, 1);
    // Damage is left for the run to report with its own message.
    if (!reader.assemble(sink, error)) break;
    if (compressed && reader.templates() >= 2) {
      scan.atLeast = true;
      break;
    }
  }
  scan.records = reader.templates();
}

}  // namespace

TemplateScan scanTemplate(const std::string& path, bool count) {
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
  scan.protein = looksLikeProtein(head);
  scan.fileNameLine = looksLikeFileName(head);
  const bool compressed = file.kind != Compression::None;
  const bool records = file.layout == Layout::Records;
  file.close();
  if (count && records) countRecords(path, compressed, scan);
  return scan;
}
