#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "gel/band_list.h"

namespace {

std::vector<int> lengthsOf(const std::string& table) {
  std::istringstream in(table);
  BandList bands;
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
  EXPECT_EQ(line.size(), 9u + 100000u);
  ASSERT_TRUE(readResultLine(in, line));
  EXPECT_EQ(line, "next");
  ASSERT_TRUE(readResultLine(in, line));
  EXPECT_EQ(line, "last\r") << "a CR without a LF after it is part of the line";
  EXPECT_FALSE(readResultLine(in, line));
}

TEST(BandList, AtoiField) {
  EXPECT_EQ(atoiField("  42"), 42);
  EXPECT_EQ(atoiField("\t-17x"), -17);
  EXPECT_EQ(atoiField("abc"), 0);
  EXPECT_EQ(atoiField("99999999999"), 2147483647);
  EXPECT_EQ(atoiField("-99999999999"), -2147483647 - 1);
}

}  // namespace
