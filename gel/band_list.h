// Reading the product table of a result file for drawing a gel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <string_view>

struct BandList {
  static constexpr int kCapacity = 200;
  std::int32_t count = 0;
  std::int32_t lengths[kCapacity] = {};
};

// The most the readers take of one line. The header line has 70 bytes and a
// product row about 80 plus its two site sequences (a primer's length
// each), so every row of primers up to hundreds of thousands of bases fits;
// a file without line ends (/dev/zero) costs no more than this.
inline constexpr std::size_t kMaxResultLineBytes = 1u << 20;

// One text line: ends at a line feed; a carriage return directly before the
// line feed belongs to the line end. False at end of file (no line at all).
// At most maxBytes bytes of a line (without its line end) are read: of a
// longer line the first maxBytes are the line, and the stream is left
// failed, so that what goes beyond reads as the end of the file: like a
// line that is not a row, it ends the product table.
bool readResultLine(std::istream& in, std::string& line,
                    std::size_t maxBytes = kMaxResultLineBytes);

// Reads up to 200 product rows from a stream positioned after the header
// line (the layout of output/result_layout.h): each row must begin with '0' or '1'; its Length field (between the
// first and second tab) is converted like atoi. Lines are read as by
// readResultLine with maxLineBytes.
void readBandList(std::istream& in, BandList& bands,
                  std::size_t maxLineBytes = kMaxResultLineBytes);

// atoi on the text: leading white space, an optional sign, digits.
std::int32_t atoiField(std::string_view text);
