#include "cli/record_count.h"

#include <sys/stat.h>

#include <functional>
#include <memory>

#include "input/piece_reader.h"
#include "input/record_split.h"
#include "input/template_open.h"

namespace {

// Records are counted a piece at a time, as the streamed run reads them.
constexpr std::size_t kCountPieceBytes = 1 << 20;

// The splitter's templates are only counted: their bytes are not kept.
class Uncleaned : public TemplateSink {
 public:
  void templateBegins(std::string) override {}
  void templateBytes(const std::shared_ptr<Piece>&, const Part&) override {}
  void templateEnds() override {}
};

}  // namespace

RecordCount countRecords(const std::string& path) {
  RecordCount count;
  if (!regularFileSize(path)) return count;
  bool compressed = false;
  {
    TemplateFile file;
    std::string error;
    if (!openTemplate(path, TemplateSplit::EachRecord, file, error) || file.layout != Layout::Records)
      return count;
    compressed = file.kind != Compression::None;
  }
  PieceReader reader(TemplateSplit::EachRecord, kCountPieceBytes);
  std::string error;
  if (!reader.open(path, error)) return count;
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
      count.atLeast = true;
      break;
    }
  }
  count.records = reader.templates();
  return count;
}

std::string recordCountText(const RecordCount& count) {
  if (count.atLeast || count.records < 2) return "several records";
  return std::to_string(count.records) + " records";
}
