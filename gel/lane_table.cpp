#include "gel/lane_table.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <functional>
#include <unordered_map>

namespace {

// The run's table in its three layouts, all still read: up to
// downstream_site (before it had its file column), up to file (before its
// site columns) and today's.
constexpr std::size_t kRunColumns = kProductTsvColumns.size();
constexpr std::size_t kRunPairColumn = 0;
constexpr std::size_t kRunLengthColumn = 6;
constexpr std::size_t kRunFileColumn = 13;
constexpr std::size_t kFileRunColumns = kRunFileColumn + 1;
constexpr std::size_t kOldRunColumns = kRunFileColumn;
static_assert(kProductTsvColumns[kRunLengthColumn] == "length");
static_assert(kProductTsvColumns[kRunFileColumn] == "file");
// The header's first `columns` names.
constexpr std::string_view runHeaderOf(std::size_t columns) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < columns; ++i) at += kProductTsvColumns[i].size() + (i > 0 ? 1 : 0);
  return kLaneTableRunHeader.substr(0, at);
}
constexpr std::string_view kFileRunHeader = runHeaderOf(kFileRunColumns);
constexpr std::string_view kOldRunHeader = runHeaderOf(kOldRunColumns);

// Lines of at most a given length, read into one buffer that is allocated
// once: a file without line ends costs no more than the bound.
class BoundedLines {
 public:
  enum Result { Line, End, TooLong, Failed };

  BoundedLines(std::istream& in, std::size_t maxBytes)
      : in_(in), max_(maxBytes), buffer_(maxBytes + 2) {}

  // The next line without its line end (LF, or CR LF).
  Result next(std::string_view& line) {
    if (!in_.good()) return in_.bad() ? Failed : End;
    in_.getline(buffer_.data(), std::streamsize(buffer_.size()));
    if (in_.bad()) return Failed;
    std::size_t n = std::size_t(in_.gcount());
    if (in_.fail()) return n == 0 ? End : TooLong;  // nothing left, or no line end in reach
    const bool ended = !in_.eof();                  // the line feed was taken (and counted)
    if (ended) {
      --n;
      if (n > 0 && buffer_[n - 1] == '\r') --n;
    }
    if (n > max_) return TooLong;
    line = std::string_view(buffer_.data(), n);
    return Line;
  }

 private:
  std::istream& in_;
  std::size_t max_;
  std::vector<char> buffer_;
};

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

bool parseLength(std::string_view text, int& value) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end;
}

std::string lineText(std::size_t number) { return "line " + std::to_string(number); }

}  // namespace

bool readLaneTable(std::istream& in, LaneKey key, std::vector<GelLane>& lanes,
                   std::string& error, int maxLanes, std::size_t maxLineBytes) {
  lanes.clear();
  BoundedLines lines(in, maxLineBytes);
  std::string_view line;
  const std::string tooLong =
      ": longer than " + std::to_string(maxLineBytes) + " bytes, not a row of a product table";

  switch (lines.next(line)) {
    case BoundedLines::Line:
      break;
    case BoundedLines::TooLong:
      error = lineText(1) + tooLong;
      return false;
    case BoundedLines::Failed:
      error = "reading failed";
      return false;
    case BoundedLines::End:
      error = "the file is empty, not a product table";
      return false;
  }
  // The run's own columns (with or without the file column), after a
  // genome column in the workflow's table.
  std::size_t offset = 0;  // columns before the run's own: 0, or 1 for the genome
  std::string_view own = line;
  if (own.size() > kLaneTableGenomeColumn.size() &&
      own.substr(0, kLaneTableGenomeColumn.size()) == kLaneTableGenomeColumn &&
      own[kLaneTableGenomeColumn.size()] == '\t') {
    offset = 1;
    own.remove_prefix(kLaneTableGenomeColumn.size() + 1);
  }
  std::size_t runColumns = 0;
  if (own == kLaneTableRunHeader) {
    runColumns = kRunColumns;
  } else if (own == kFileRunHeader) {
    runColumns = kFileRunColumns;
  } else if (own == kOldRunHeader) {
    runColumns = kOldRunColumns;
  } else {
    error = "not a product table: the first line is not the header of tavo-cli run --tsv (" +
            std::string(kLaneTableRunHeader.substr(0, kLaneTableRunHeader.find("\tend"))) +
            "...) nor that of the screen workflow's products.tsv (genome\tpair\t...)";
    return false;
  }
  // Lanes by genome read the workflow's genome column or, in the run's own
  // table, its file column; lanes by file the file column.
  std::size_t keyColumn = kRunPairColumn + offset;
  if (key == LaneKey::Genome && offset == 0 && runColumns == kOldRunColumns) {
    error = "lanes by genome need the genome column of the screen workflow's products.tsv or "
            "the file column of tavo-cli run --tsv; this table has neither (lanes by pair)";
    return false;
  }
  if (key == LaneKey::File && runColumns == kOldRunColumns) {
    error = "lanes by file need the file column of tavo-cli run --tsv; this table has none "
            "(lanes by pair" + std::string(offset ? " or genome)" : ")");
    return false;
  }
  if (key == LaneKey::Genome) keyColumn = offset ? 0 : kRunFileColumn;
  if (key == LaneKey::File) keyColumn = kRunFileColumn + offset;
  const std::size_t columns = runColumns + offset;
  const std::size_t lengthColumn = kRunLengthColumn + offset;
  const char* what = key == LaneKey::Pair ? "pairs" : key == LaneKey::Genome ? "genomes" : "files";

  std::unordered_map<std::string, std::size_t, TextHash, std::equal_to<>> laneOf;
  std::array<std::string_view, kRunColumns + 1> fields;
  for (std::size_t number = 2;; ++number) {
    const BoundedLines::Result got = lines.next(line);
    if (got == BoundedLines::End) break;
    if (got == BoundedLines::TooLong) {
      error = lineText(number) + tooLong;
      return false;
    }
    if (got == BoundedLines::Failed) {
      error = "reading failed after " + lineText(number - 1);
      return false;
    }
    if (line.empty()) continue;
    std::size_t count = 0, from = 0;
    for (;;) {
      const std::size_t tab = line.find('\t', from);
      if (count < fields.size())
        fields[count] = line.substr(from, tab == std::string_view::npos ? tab : tab - from);
      ++count;
      if (tab == std::string_view::npos) break;
      from = tab + 1;
    }
    if (count != columns) {
      error = lineText(number) + ": " + std::to_string(count) + " fields, not " +
              std::to_string(columns);
      return false;
    }
    int length = 0;
    if (!parseLength(fields[lengthColumn], length)) {
      error = lineText(number) + ": the length \"" + std::string(fields[lengthColumn]) +
              "\" is not a whole number";
      return false;
    }
    const std::string_view name = fields[keyColumn];
    auto it = laneOf.find(name);
    if (it == laneOf.end()) {
      if (int(lanes.size()) >= maxLanes) {
        error = lineText(number) + ": more than " + std::to_string(maxLanes) + " " + what +
                "; a picture holds at most " + std::to_string(maxLanes) + " lanes";
        return false;
      }
      it = laneOf.emplace(std::string(name), lanes.size()).first;
      lanes.push_back(GelLane{std::string(name), {}, 0});
    }
    GelLane& lane = lanes[it->second];
    lane.lengths.push_back(length);
    ++lane.products;
  }
  for (GelLane& lane : lanes) {
    std::sort(lane.lengths.begin(), lane.lengths.end());
    lane.lengths.erase(std::unique(lane.lengths.begin(), lane.lengths.end()), lane.lengths.end());
  }
  return true;
}

std::vector<std::string> laneLabels(const std::vector<GelLane>& lanes, LaneKey key) {
  std::vector<std::string> labels;
  labels.reserve(lanes.size());
  if (key == LaneKey::Pair) {
    for (const GelLane& lane : lanes) labels.push_back(lane.name);
    return labels;
  }
  // The start of each label in its path: after the last '/', then one more
  // part for every label that another lane shares, until none is shared or
  // the path has no more parts.
  std::vector<std::size_t> start(lanes.size());
  for (std::size_t i = 0; i < lanes.size(); ++i) {
    const std::string& path = lanes[i].name;
    const std::size_t slash = path.find_last_of('/');
    start[i] = slash == std::string::npos ? 0 : slash + 1;
  }
  auto label = [&](std::size_t i) { return std::string_view(lanes[i].name).substr(start[i]); };
  for (;;) {
    std::unordered_map<std::string_view, std::size_t> seen;
    for (std::size_t i = 0; i < lanes.size(); ++i) ++seen[label(i)];
    bool grew = false;
    for (std::size_t i = 0; i < lanes.size(); ++i) {
      if (seen[label(i)] < 2 || start[i] == 0) continue;
      const std::string& path = lanes[i].name;
      // Back over the '/' before the label, to the one before that part.
      std::size_t end = start[i] - 1;
      while (end > 0 && path[end - 1] == '/') --end;  // "a//b" counts as one separator
      const std::size_t slash = end == 0 ? std::string::npos : path.find_last_of('/', end - 1);
      start[i] = slash == std::string::npos ? 0 : slash + 1;
      grew = true;
    }
    if (!grew) break;
  }
  for (std::size_t i = 0; i < lanes.size(); ++i) labels.emplace_back(label(i));
  return labels;
}
