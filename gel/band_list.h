// Reading the product table of a result file for drawing a gel.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <string_view>

struct BandList {
  static constexpr int kCapacity = 200;
  std::int32_t count = 0;
  std::int32_t lengths[kCapacity] = {};
};

// One text line: ends at a line feed; a carriage return directly before the
// line feed belongs to the line end. False at end of file (no line at all).
bool readResultLine(std::istream& in, std::string& line);

// Reads up to 200 product rows from a stream positioned after the header
// line (the layout of run/result_layout.h): each row must begin with '0' or
// '1'; its Length field (between the first and second tab) is converted like
// atoi.
void readBandList(std::istream& in, BandList& bands);

// atoi on the text: leading white space, an optional sign, digits.
std::int32_t atoiField(std::string_view text);
