// Product tables of arbitrary text read into lanes, against a plain
// reading. The first three bytes choose the lanes' key, their limit and the
// line bound, so that both limits are reached with short inputs.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "gel/lane_table.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/plain_reading.h"

namespace {

// What one lane should hold: lengths are distinct and, once plainLanes succeeds, ascending, while
// products counts every row. Rows of 200, 150 and 200 give lengths 150, 200 and products 3.
struct PlainLane {
  std::string name;
  std::vector<int> lengths;
  std::size_t products = 0;
};

// Splits at every tab and keeps empty fields, so n tabs always give n + 1 fields; an empty line
// gives one empty field.
std::vector<std::string> fieldsOf(const std::string& line) {
  std::vector<std::string> out(1);
  for (char c : line) {
    if (c == '\t') out.emplace_back();
    else out.back() += c;
  }
  return out;
}

// A whole number: an optional minus sign and digits, within the int range.
bool wholeNumber(const std::string& text, int& value) {
  // A lone "-" is not taken as a sign, so it reaches the digit test and is refused there; empty
  // text is refused by the next line.
  std::size_t i = text.size() > 1 && text[0] == '-' ? 1 : 0;
  if (i == text.size()) return false;
  long long v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
    // Stops long digit strings before v can overflow; the bound lies far above the int range, so
    // no valid number is lost.
    if (v > 1LL << 40) return false;
  }
  if (text[0] == '-') v = -v;
  // The range is tested after the sign is applied, so -2147483648 is accepted and 2147483648 is
  // refused.
  if (v < INT32_MIN || v > INT32_MAX) return false;
  value = int(v);
  return true;
}

// False where the reading must refuse the table.
bool plainLanes(const std::string& text, LaneKey key, int maxLanes, std::size_t maxLine,
                std::vector<PlainLane>& lanes) {
  const std::vector<std::string> lines = plain::lines(text);
  if (lines.empty()) return false;
  const std::string run(kLaneTableRunHeader);
  // The run's table before its site columns, and before its file column,
  // still read.
  const std::string withFile = run.substr(0, run.find("\tup_mismatches"));
  // Both older headers are prefixes of the current one, so fields 0 to 12 keep their positions in
  // all three layouts, and the file column, where there is one, is field 13.
  const std::string old = run.substr(0, run.find("\tfile"));
  std::size_t offset = 0, columns = 0;
  if (lines[0].size() > maxLine) return false;
  for (const auto& [header, n] : {std::pair{&run, std::size_t{18}}, std::pair{&withFile, std::size_t{14}},
                                  std::pair{&old, std::size_t{13}}}) {
    // A leading genome column moves every other field one place right; offset carries that shift
    // into the indexes below.
    if (lines[0] == *header) offset = 0, columns = n;
    else if (lines[0] == "genome\t" + *header) offset = 1, columns = n;
  }
  if (columns == 0) return false;
  // Without a genome column the Genome key falls back to the file column, so only a table with
  // neither is refused.
  if (key == LaneKey::Genome && offset == 0 && columns == 13) return false;
  if (key == LaneKey::File && columns == 13) return false;
  std::map<std::string, std::size_t> index;
  for (std::size_t n = 1; n < lines.size(); ++n) {
    const std::string& line = lines[n];
    if (line.size() > maxLine) return false;
    if (line.empty()) continue;
    const std::vector<std::string> f = fieldsOf(line);
    // The exact field count is what makes the fixed indexes below valid, up to f[13 + offset] for
    // the File key.
    if (f.size() != columns + offset) return false;
    int length = 0;
    if (!wholeNumber(f[6 + offset], length)) return false;
    const std::string& name = key == LaneKey::Pair     ? f[offset]
                              : key == LaneKey::File   ? f[13 + offset]
                              : offset                 ? f[0]
                                                       : f[13];
    auto it = index.find(name);
    if (it == index.end()) {
      // The limit counts only new names: once maxLanes lanes exist, further rows of known lanes
      // are still accepted. A refusal here leaves lanes partly filled, so the caller compares them
      // only after success.
      if (int(lanes.size()) == maxLanes) return false;
      it = index.emplace(name, lanes.size()).first;
      lanes.push_back(PlainLane{name, {}, 0});
    }
    PlainLane& lane = lanes[it->second];
    if (std::find(lane.lengths.begin(), lane.lengths.end(), length) == lane.lengths.end())
      lane.lengths.push_back(length);
    ++lane.products;
  }
  for (PlainLane& lane : lanes) std::sort(lane.lengths.begin(), lane.lengths.end());
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  // Bit 0 wins over bit 1: a first byte of 3 gives Genome, 2 gives File and 0 gives Pair.
  const LaneKey key = data[0] & 1 ? LaneKey::Genome : data[0] & 2 ? LaneKey::File : LaneKey::Pair;
  const int maxLanes = 1 + data[1] % 4;
  // The header line must fit, or no table could be read at all.
  const std::size_t maxLine = kLaneTableRunHeader.size() + 7 + data[2];
  const std::string text(reinterpret_cast<const char*>(data) + 3, size - 3);

  std::vector<PlainLane> expected;
  const bool plainOk = plainLanes(text, key, maxLanes, maxLine, expected);
  std::istringstream in(text);
  std::vector<GelLane> lanes;
  std::string error;
  const bool ok = readLaneTable(in, key, lanes, error, maxLanes, maxLine);
  FUZZ_CHECK(ok == plainOk, "read %d, plain reading %d (%s)", ok, plainOk, error.c_str());
  FUZZ_CHECK(ok == error.empty(), "a message without a refusal, or none with it: %s",
             error.c_str());
  // Checked before the early return, so the limit must hold for refused tables too.
  FUZZ_CHECK(int(lanes.size()) <= maxLanes, "%zu lanes", lanes.size());
  if (!ok) return 0;
  FUZZ_CHECK(lanes.size() == expected.size(), "%zu lanes, expected %zu", lanes.size(),
             expected.size());
  // Lanes are compared by position, so they must come in the order in which their names first
  // appear in the table.
  for (std::size_t i = 0; i < lanes.size(); ++i) {
    FUZZ_CHECK(lanes[i].name == expected[i].name, "lane %zu's name", i);
    FUZZ_CHECK(lanes[i].lengths == expected[i].lengths, "lane %zu's lengths", i);
    FUZZ_CHECK(lanes[i].products == expected[i].products, "lane %zu: %zu products, expected %zu",
               i, lanes[i].products, expected[i].products);
  }
  return 0;
}
