/*
 * Feeds text tables to the band reader through string streams and compares the lengths it gives,
 * then does the same with a byte bound on lines and with input that never ends. readBandList
 * starts at the stream's current position, so where the text has a header the test first takes
 * that line off with readResultLine. Both calls move the same stream, which makes their order
 * matter. The endless stream counts the bytes taken, to show that the reader stops by itself.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "gel/band_list.h"

namespace {

std::vector<int> lengthsOf(const std::string& table) {
  std::istringstream in(table);
  BandList bands;
  // A wrong count to begin with: a reader that left it alone or added to it would fail, also on
  // the empty stream, where 0 is expected.
  bands.count = 99;
  readBandList(in, bands);
  return std::vector<int>(bands.lengths, bands.lengths + bands.count);
}

TEST(BandList, ReadsTheProductTable) {
  struct Case {
    const char* what;
    std::string table;
    std::vector<int> lengths;
  } cases[] = {
      {"rows up to the # line",
       "0.950000\t250\t1\t1->2\t0\t249\r\n1.000000\t500\t1\t1->2\r\n#\r\nPn: 2\r\n", {250, 500}},
      {"an empty line ends the table", "0.9\t250\t1\r\n\r\n0.9\t300\t1\r\n", {250}},
      {"a row not starting with 0 or 1 ends it", "0.9\t250\t\r\n2.0\t300\t\r\n", {250}},
      {"no second tab gives 0", "0.9\t250\r\n1\r\n", {0, 0}},
      {"atoi on the field", "0\t 12abc\t\r\n0\t-5\t\r\n0\t\t\r\n0\t+7\t\r\n", {12, -5, 0, 7}},
      {"LF-only lines, last line without a line end", "0.9\t250\t\n0.8\t40\t", {250, 40}},
      {"end of file", "", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(lengthsOf(c.table), c.lengths) << c.what;
}

TEST(BandList, AtMostTwoHundredRows) {
  std::string table;
  // Each row's length is its own number, so a front of 1 and a back of 200 show that the first 200
  // rows were kept, in order.
  for (int i = 1; i <= 250; ++i) table += "0.9\t" + std::to_string(i) + "\tx\r\n";
  const std::vector<int> lengths = lengthsOf(table);
  ASSERT_EQ(lengths.size(), 200u);
  EXPECT_EQ(lengths.front(), 1);
  EXPECT_EQ(lengths.back(), 200);
}

TEST(BandList, LinesOfAnyLength) {
  std::istringstream in("0.9\t1234\t" + std::string(100000, 'A') + "\r\nnext\r\nlast\r");
  std::string line;
  ASSERT_TRUE(readResultLine(in, line));
  // Four bytes of "0.9" and its tab plus five of "1234" and its tab make 9; the CR LF is not
  // counted.
  EXPECT_EQ(line.size(), 9u + 100000u);
  ASSERT_TRUE(readResultLine(in, line));
  EXPECT_EQ(line, "next");
  ASSERT_TRUE(readResultLine(in, line));
  EXPECT_EQ(line, "last\r") << "a CR without a LF after it is part of the line";
  EXPECT_FALSE(readResultLine(in, line));
}

// The lines readResultLine gives with a bound, and the table of the gel
// window's reading (first line skipped) with the same bound.
struct BoundedReading {
  std::vector<std::string> lines;
  std::vector<int> lengths;
};
BoundedReading readBounded(const std::string& text, std::size_t maxBytes) {
  BoundedReading r;
  {
    // A stream of its own, as listing the lines uses it up and the table must be read from the
    // start again.
    std::istringstream in(text);
    std::string line;
    while (readResultLine(in, line, maxBytes)) r.lines.push_back(line);
  }
  std::istringstream in(text);
  std::string header;
  // The result is not checked: a header cut at the bound must leave the table empty, which the
  // lengths show.
  readResultLine(in, header, maxBytes);
  BandList bands;
  readBandList(in, bands, maxBytes);
  r.lengths.assign(bands.lengths, bands.lengths + bands.count);
  return r;
}

TEST(BandList, LinesBeyondTheBoundAreCutAndEndTheTable) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> lines;
    std::vector<int> lengths;
  } cases[] = {
      {"a row longer than the bound gives its band; what goes beyond ends the table",
       "H\r\n0.9\t250\tAAAAAAAA\r\n0.9\t300\t\r\n", {"H", "0.9\t250\t"}, {250}},
      {"a header longer than the bound leaves the table empty",
       "HEADER-TOO-LONG\r\n0.9\t250\t\r\n", {"HEADER-T"}, {}},
      {"lines of exactly the bound, with CR LF or LF, are whole",
       "12345678\r\n0.9\t25\t\r\n0\t7\t\t\t\t\t\n", {"12345678", "0.9\t25\t", "0\t7\t\t\t\t\t"},
       {25, 7}},
      {"a CR after the bound that no LF follows is beyond it", "12345678\rX\n0\t1\t\n",
       {"12345678"}, {}},
      {"a last line without a line end, at the bound", "H\n0\t1234\t\t", {"H", "0\t1234\t\t"},
       {1234}},
      {"a row one byte too long loses its second tab", "H\n0\t123456\t\n", {"H", "0\t123456"},
       {0}},
  };
  for (const Case& c : cases) {
    // With 8 bytes, the row with 250 is cut right after its second tab and still gives 250. The
    // row with 123456 has 9 bytes, so the cut takes its second tab and it gives 0.
    const BoundedReading r = readBounded(c.text, 8);
    EXPECT_EQ(r.lines, c.lines) << c.what;
    EXPECT_EQ(r.lengths, c.lengths) << c.what;
  }
}

// An endless stream (/dev/zero and its like) that counts what is taken from
// it; it ends after 64 MiB so that a reader without a bound fails the test
// instead of running on.
class EndlessStream : public std::streambuf {
 public:
  EndlessStream(std::string start, std::string repeat)
      : start_(std::move(start)), repeat_(std::move(repeat)), chunk_(64u << 10, '\0') {}
  // Bytes still unread in the buffer are not counted as taken. Before the first fill both pointers
  // are null and the result is 0.
  std::size_t taken() const { return handedOut_ - static_cast<std::size_t>(egptr() - gptr()); }

 protected:
  int_type underflow() override {
    if (handedOut_ >= (64u << 20)) return traits_type::eof();
    for (char& c : chunk_) {
      // at_ runs on from chunk to chunk, so the pattern does not restart at a chunk's edge.
      // repeat_ must not be empty, because its size is the divisor.
      c = at_ < start_.size() ? start_[at_] : repeat_[(at_ - start_.size()) % repeat_.size()];
      ++at_;
    }
    setg(chunk_.data(), chunk_.data(), chunk_.data() + chunk_.size());
    handedOut_ += chunk_.size();
    return traits_type::to_int_type(chunk_[0]);
  }

 private:
  std::string start_, repeat_, chunk_;
  std::size_t at_ = 0, handedOut_ = 0;
};

TEST(BandList, EndlessInputIsReadOnlyAsFarAsTheBound) {
  const std::string header =
      "Amp_Factor\tLength\tTem\tDir\tB_Pos\tE_Pos\tIup\t\tIdn\t\tUpstream\t\tDownstream\r\n";
  struct Case {
    const char* what;
    std::string start, repeat;
    std::vector<int> lengths;
  } cases[] = {
      {"zero bytes, no line end ever", "", std::string(1, '\0'), {}},
      {"a header, then zero bytes", header, std::string(1, '\0'), {}},
      {"a row that never ends", header + "0.9\t250\t", "A", {250}},
      {"short rows for ever: 200 are read", header, "0.9\t1\t\r\n", std::vector<int>(200, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EndlessStream source(c.start, c.repeat);
    std::istream in(&source);
    std::string first;
    // Without a line end this line is cut at the default bound. In the case with a header the zero
    // bytes come next, and a zero byte is not the character '0', so no row starts.
    ASSERT_TRUE(readResultLine(in, first));
    EXPECT_LE(first.size(), kMaxResultLineBytes);
    BandList bands;
    readBandList(in, bands);
    EXPECT_EQ(std::vector<int>(bands.lengths, bands.lengths + bands.count), c.lengths);
    // Two lines at most of the bound, and the stream's buffer.
    EXPECT_LE(source.taken(), 2 * kMaxResultLineBytes + 4);
  }
}

TEST(BandList, AtoiField) {
  EXPECT_EQ(atoiField("  42"), 42);
  EXPECT_EQ(atoiField("\t-17x"), -17);
  EXPECT_EQ(atoiField("abc"), 0);
  EXPECT_EQ(atoiField("99999999999"), 2147483647);
  // Written as a difference because 2147483648 does not fit an int.
  EXPECT_EQ(atoiField("-99999999999"), -2147483647 - 1);
}

}  // namespace
