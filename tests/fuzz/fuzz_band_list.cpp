// Result files of arbitrary text as the gel views read them: the line
// reader, the header check and readBandList, against a plain reading.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "gel/band_list.h"
#include "run/result_writer.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

// Lines end at a line feed; a carriage return directly before it belongs to
// the line end. The text after the last line feed is a line when not empty.
std::vector<std::string> plainLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (;;) {
    const std::size_t lf = text.find('\n', at);
    if (lf == std::string::npos) {
      if (at < text.size()) lines.push_back(text.substr(at));
      return lines;
    }
    std::string line = text.substr(at, lf - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    at = lf + 1;
  }
}

std::int32_t plainAtoi(const std::string& field) {
  const std::string c = field.c_str();  // atoi sees the text up to a NUL
  const long v = std::strtol(c.c_str(), nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<std::int32_t>(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> lines = plainLines(text);

  // Every line, as readResultLine gives them.
  {
    std::istringstream in(text);
    std::string line;
    std::size_t n = 0;
    while (readResultLine(in, line)) {
      FUZZ_CHECK(n < lines.size(), "more lines than the text holds (%zu)", lines.size());
      FUZZ_CHECK(line == lines[n], "line %zu differs", n);
      ++n;
    }
    FUZZ_CHECK(n == lines.size(), "%zu lines read of %zu", n, lines.size());
  }

  // The viewer: the first line must be the header, byte for byte.
  {
    std::istringstream in(text);
    std::string first;
    const bool hasLine = readResultLine(in, first);
    FUZZ_CHECK(hasLine == !lines.empty(), "first line found: %d", hasLine);
    const bool headerOk = hasLine && first == kResultHeaderLine;
    FUZZ_CHECK(headerOk == (!lines.empty() && lines[0] == kResultHeaderLine),
               "header check differs");
  }

  // The gel window: the first line is skipped, then the product table.
  std::istringstream in(text);
  std::string first;
  readResultLine(in, first);
  BandList bands;
  bands.count = -7;
  readBandList(in, bands);

  std::vector<std::int32_t> expected;
  for (std::size_t i = 1; i < lines.size() && expected.size() < BandList::kCapacity; ++i) {
    const std::string& line = lines[i];
    if (line.empty() || (line[0] != '0' && line[0] != '1')) break;
    const std::size_t t1 = line.find('\t');
    const std::size_t t2 = t1 == std::string::npos ? t1 : line.find('\t', t1 + 1);
    expected.push_back(t2 == std::string::npos ? 0 : plainAtoi(line.substr(t1 + 1, t2 - t1 - 1)));
  }
  FUZZ_CHECK(bands.count >= 0 && bands.count <= BandList::kCapacity, "count %d", bands.count);
  FUZZ_CHECK(static_cast<std::size_t>(bands.count) == expected.size(), "count %d, expected %zu",
             bands.count, expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i)
    FUZZ_CHECK(bands.lengths[i] == expected[i], "row %zu: length %d, expected %d", i,
               bands.lengths[i], expected[i]);
  return 0;
}
