/*
 * Reads fragment lengths from the rows of a result table. readBandList fetches each line with
 * readResultLine and converts its length field with atoiField. It stops at a full list or at the
 * first line that is missing or not a row.
 */
#include "gel/band_list.h"

#include <climits>

#include "output/result_layout.h"

bool readResultLine(std::istream& in, std::string& line, std::size_t maxBytes) {
  line.clear();
  const std::istream::sentry ready(in, true);
  if (!ready) return false;
  std::streambuf& buf = *in.rdbuf();
  for (;;) {
    const int c = buf.sbumpc();
    if (c == std::char_traits<char>::eof()) {
      // Text cut off by the end of the file still counts as a line; failbit is added only when
      // nothing was read.
      in.setstate(line.empty() ? std::ios::eofbit | std::ios::failbit : std::ios::eofbit);
      return !line.empty();
    }
    if (c == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return true;
    }
    if (line.size() == maxBytes) {
      // A line of exactly maxBytes, ended by CR LF, is whole.
      if (c == '\r' && buf.sgetc() == '\n') {
        buf.sbumpc();
        return true;
      }
      in.setstate(std::ios::failbit);  // the rest is not read
      return true;
    }
    line.push_back(static_cast<char>(c));
  }
}

std::int32_t atoiField(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long v = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    v = v * 10 + (text[i] - '0');
    // Capping at 2147483648 after each digit keeps v * 10 from overflowing, while still letting
    // -2147483648 through exactly.
    if (v > static_cast<long long>(INT_MAX) + 1) v = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) v = -v;
  // atoi's result is undefined out of range; clamp to the int range.
  if (v > INT_MAX) v = INT_MAX;
  if (v < INT_MIN) v = INT_MIN;
  return static_cast<std::int32_t>(v);
}

void readBandList(std::istream& in, BandList& bands, std::size_t maxLineBytes) {
  bands.count = 0;
  std::string line;
  for (int row = 0; row < BandList::kCapacity; ++row) {
    // An overlong row is still converted from its kept start; the next read then fails and ends
    // the loop.
    if (!readResultLine(in, line, maxLineBytes)) break;
    if (line.empty() || !isResultRowStart(line[0])) break;
    bands.lengths[bands.count++] = atoiField(resultField(line, ResultColumn::Length));
  }
}
