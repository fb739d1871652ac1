#include "input/template_stream.h"

#include <sys/stat.h>

#include <algorithm>
#include <deque>

#include "input/piece_reader.h"
#include "input/template_reader.h"

namespace {

constexpr std::size_t kDefaultPieceBytes = 1u << 20;

// The splitter's templates, cleaned as their parts come, kept until taken.
class Records : public TemplateSink {
 public:
  std::deque<TemplateRecord> done;

  void templateBegins(std::string name) override {
    current_ = TemplateRecord();
    current_.name = std::move(name);
  }
  void templateBytes(const std::shared_ptr<Piece>& piece, const Part& part) override {
    std::string& seq = current_.sequence;
    const std::size_t at = seq.size();
    seq.resize(at + part.kept);
    cleanPart(*piece, part, seq.data() + at);
  }
  void templateEnds() override {
    current_.length = static_cast<std::int32_t>(current_.sequence.size());
    done.push_back(std::move(current_));
    current_ = TemplateRecord();
  }

 private:
  TemplateRecord current_;
};

}  // namespace

struct TemplateStream::State {
  std::string path;
  TemplateSplit split = TemplateSplit::WholeFile;
  std::uint64_t size = 0;
  std::size_t pieceBytes = kDefaultPieceBytes;
  TaskPool* pool = nullptr;
  std::unique_ptr<PieceReader> reader;  // each record
  Records records;
  std::uint64_t bytesDone = 0;  // once the file is read
  bool finished = false;        // every template has been given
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
    if (const std::optional<std::uint64_t> size = regularFileSize(path)) s.size = *size;
    return true;  // readTemplate opens it and reports its own failures
  }
  s.reader = std::make_unique<PieceReader>(split, s.pieceBytes);
  if (!s.reader->open(path, error)) {
    s.reader.reset();
    return false;
  }
  s.size = s.reader->fileSize();
  return true;
}

void TemplateStream::setPieceBytes(std::size_t bytes) { state_->pieceBytes = std::max<std::size_t>(bytes, 1); }

std::uint64_t TemplateStream::bytesRead() const {
  const State& s = *state_;
  if (s.split == TemplateSplit::WholeFile) return s.finished ? s.size : 0;
  if (s.reader && s.reader->isOpen()) return s.reader->bytesRead();
  return s.bytesDone;
}
std::uint64_t TemplateStream::fileSize() const { return state_->size; }

bool TemplateStream::next(TemplateRecord& record, std::string& error) {
  State& s = *state_;
  error.clear();
  if (s.split == TemplateSplit::WholeFile) {
    if (s.finished) return false;
    s.finished = true;
    return readTemplate(s.path, record, error, s.pool);
  }
  if (!s.reader) return false;
  // Pieces are read and split on this thread, one at a time, until a
  // template is complete.
  const PieceReader::Spawn now = [](PieceReader::Work, std::size_t, std::function<void()> run,
                                    std::function<void()> done) {
    run();
    done();
  };
  while (s.records.done.empty() && !s.finished) {
    if (!s.reader->assemble(s.records, error)) {
      s.finished = true;
      s.records.done.clear();
      return false;
    }
    if (s.reader->allRead()) {
      s.bytesDone = s.reader->bytesWhenDone();
      s.reader->close(s.records);
      s.finished = true;
      break;
    }
    s.reader->issueReads(now, 1);
  }
  if (s.records.done.empty()) return false;
  record = std::move(s.records.done.front());
  s.records.done.pop_front();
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
