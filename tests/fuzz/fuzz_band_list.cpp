// Result files of arbitrary text as the gel views read them: the line
// reader, the header check and readBandList, against a plain reading.
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "gel/band_list.h"
#include "output/result_writer.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/plain_reading.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> lines = plain::lines(text);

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

  const std::vector<std::int32_t> expected = plain::bandLengths(lines, BandList::kCapacity);
  FUZZ_CHECK(bands.count >= 0 && bands.count <= BandList::kCapacity, "count %d", bands.count);
  FUZZ_CHECK(static_cast<std::size_t>(bands.count) == expected.size(), "count %d, expected %zu",
             bands.count, expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i)
    FUZZ_CHECK(bands.lengths[i] == expected[i], "row %zu: length %d, expected %d", i,
               bands.lengths[i], expected[i]);

  // With a small bound on the line length (the header's 70 bytes and
  // around): lines cut at the bound, and the table ends after a cut line.
  const std::size_t bound = 1 + (size > 0 ? data[0] % 100 : 0);
  const std::vector<std::string> cut = plain::lines(text, bound);
  {
    std::istringstream boundedIn(text);
    std::string line;
    std::size_t n = 0;
    while (readResultLine(boundedIn, line, bound)) {
      FUZZ_CHECK(n < cut.size() && line == cut[n], "bound %zu: line %zu differs", bound, n);
      ++n;
    }
    FUZZ_CHECK(n == cut.size(), "bound %zu: %zu lines read of %zu", bound, n, cut.size());
  }
  std::istringstream boundedIn(text);
  readResultLine(boundedIn, first, bound);
  readBandList(boundedIn, bands, bound);
  const std::vector<std::int32_t> cutExpected = plain::bandLengths(cut, BandList::kCapacity);
  FUZZ_CHECK(static_cast<std::size_t>(bands.count) == cutExpected.size(),
             "bound %zu: count %d, expected %zu", bound, bands.count, cutExpected.size());
  for (std::size_t i = 0; i < cutExpected.size(); ++i)
    FUZZ_CHECK(bands.lengths[i] == cutExpected[i], "bound %zu: row %zu: length %d, expected %d",
               bound, i, bands.lengths[i], cutExpected[i]);
  return 0;
}
