/*
 * Pins how text from number boxes becomes a value and a status, and how values and messages are
 * shown. Tables drive the two readers: each row starts its target at 7, calls the reader and
 * compares both the status and what the target then holds. A number outside the range is still
 * stored, while text without a number leaves the 7. The last test repeats a reading and two
 * showings under a locale with a decimal comma; that locale belongs to the whole process, so "C"
 * is set again before the results are checked.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "run/value_exchange.h"

namespace {

using exchange::ReadStatus;

TEST(ValueExchange, UnsignedFields) {
  struct Case {
    std::string text;
    ReadStatus status;
    std::uint32_t value;  // after the read (7 = unchanged)
  } cases[] = {
      {"200", ReadStatus::Ok, 200},
      {"  \t3200", ReadStatus::Ok, 3200},
      {"10", ReadStatus::Ok, 10},
      {"10000", ReadStatus::Ok, 10000},
      {"+50", ReadStatus::Ok, 50},
      {"50abc", ReadStatus::Ok, 50},
      {"9", ReadStatus::OutOfRange, 9},
      {"10001", ReadStatus::OutOfRange, 10001},
      {"-0", ReadStatus::OutOfRange, 0},
      {"99999999999", ReadStatus::OutOfRange, 0xFFFFFFFFu},
      {"", ReadStatus::NotANumber, 7},
      {"abc", ReadStatus::NotANumber, 7},
      {"- 5", ReadStatus::NotANumber, 7},
      // Only the first 63 characters are read.
      {std::string(61, ' ') + "55", ReadStatus::Ok, 55},
      {std::string(62, ' ') + "55", ReadStatus::OutOfRange, 5},
  };
  // The two padded rows sit on either side of the cut: 61 blanks and "55" make 63 characters and
  // read as 55, while 62 blanks leave room for one digit, and 5 is below 10.
  for (const Case& c : cases) {
    std::uint32_t v = 7;
    EXPECT_EQ(exchange::readUnsignedField(c.text, v), c.status) << '"' << c.text << '"';
    EXPECT_EQ(v, c.value) << '"' << c.text << '"';
  }
  // A minus sign always lands above 10000, whatever the digits.
  for (const char* neg : {"-5", "-10", "-200", "-10000", "-4294957296", "-4294967295", "-99999999999"}) {
    std::uint32_t v = 7;
    EXPECT_EQ(exchange::readUnsignedField(neg, v), ReadStatus::OutOfRange) << neg;
    // Plain 32-bit wrapping would not pass: 4294967296 - 4294957296 is exactly 10000 and
    // 4294967296 - 4294967295 is 1, neither of them above 10000.
    EXPECT_GT(v, 10000u) << neg;
  }
}

TEST(ValueExchange, DoubleFields) {
  struct Case {
    std::string text;
    ReadStatus status;
    double value;  // 7 = unchanged
  } cases[] = {
      {"0.8", ReadStatus::Ok, 0.8},
      {"0.5x", ReadStatus::Ok, 0.5},
      {"  0.25  ", ReadStatus::Ok, 0.25},
      {"0.25abc", ReadStatus::Ok, 0.25},
      {"1", ReadStatus::Ok, 1.0},
      {"0", ReadStatus::Ok, 0.0},
      {".5", ReadStatus::Ok, 0.5},
      {"1e-1", ReadStatus::Ok, 0.1},
      {"8E-1x", ReadStatus::Ok, 0.8},
      {"1e", ReadStatus::Ok, 1.0},  // an incomplete exponent is not part of the number
      {"0x1p-1", ReadStatus::Ok, 0.0},
      {"1e-400", ReadStatus::Ok, 0.0},
      {"1.5", ReadStatus::OutOfRange, 1.5},
      {"5.", ReadStatus::OutOfRange, 5.0},
      {"-0.1", ReadStatus::OutOfRange, -0.1},
      {"", ReadStatus::NotANumber, 7},
      {"abc", ReadStatus::NotANumber, 7},
      {".", ReadStatus::NotANumber, 7},
      {"nan", ReadStatus::NotANumber, 7},
      {"inf", ReadStatus::NotANumber, 7},
  };
  for (const Case& c : cases) {
    double v = 7;
    EXPECT_EQ(exchange::readDoubleField(c.text, v), c.status) << '"' << c.text << '"';
    // Compared exactly, so the reader must give the same double as the literal. "0x1p-1" gives 0
    // because reading ends at the x, and "1e-400" is too small for a double and counts as 0.
    EXPECT_EQ(v, c.value) << '"' << c.text << '"';
  }
  double v = 7;
  EXPECT_EQ(exchange::readDoubleField("1e400", v), ReadStatus::OutOfRange);
  EXPECT_GT(v, 1.0);
  // Only the first 399 characters are read: "0.5" cut to "0." reads as 0.
  v = 7;
  // 397 blanks and "0." fill the 399 characters; the 5 would be the 400th.
  EXPECT_EQ(exchange::readDoubleField(std::string(397, ' ') + "0.5", v), ReadStatus::Ok);
  EXPECT_EQ(v, 0.0);
}

TEST(ValueExchange, MessagesAndShownValues) {
  EXPECT_EQ(exchange::notUnsignedMessage(), "Please enter a positive integer.");
  EXPECT_EQ(exchange::unsignedRangeMessage(), "Please enter an integer between 10 and 10000.");
  EXPECT_EQ(exchange::notNumberMessage(), "Please enter a number.");
  EXPECT_EQ(exchange::doubleRangeMessage(), "Please enter a number between 0 and 1.");
  EXPECT_EQ(exchange::formatDouble(0.8), "0.8");
  EXPECT_EQ(exchange::formatDouble(0.1 + 0.2), "0.3");
  // Fifteen significant digits: enough for a third to show fifteen 3s, few enough that 0.1 + 0.2,
  // stored as 0.30000000000000004, shows as 0.3.
  EXPECT_EQ(exchange::formatDouble(1.0 / 3), "0.333333333333333");
  EXPECT_EQ(exchange::formatUnsigned(3200), "3200");
}

// The desktop toolkit sets the process locale from the environment; a
// decimal comma there must not change how the boxes are read or shown.
TEST(ValueExchange, IndependentOfTheProcessLocale) {
  const char* names[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"};
  bool set = false;
  // Once one name is accepted, the || skips the other calls, so that locale stays set.
  for (const char* n : names) set = set || std::setlocale(LC_ALL, n) != nullptr;
  if (!set) {
    // Build one from the locale sources when they are installed.
    const auto dir = std::filesystem::temp_directory_path() / "tavo-test-locales";
    std::filesystem::create_directories(dir);
    const std::string cmd = "localedef -i de_DE -f UTF-8 " + (dir / "de_DE.UTF-8").string() +
                            " >/dev/null 2>&1";
    if (std::system(cmd.c_str()) == 0) {
      ::setenv("LOCPATH", dir.c_str(), 1);
      set = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    }
  }
  if (!set) GTEST_SKIP() << "no locale with a decimal comma available";
  ASSERT_STREQ(std::localeconv()->decimal_point, ",");
  double v = 7;
  const ReadStatus st = exchange::readDoubleField("0.75", v);
  const std::string shown = exchange::formatDouble(0.8);
  const std::string range = exchange::doubleRangeMessage();
  std::setlocale(LC_ALL, "C");
  ::unsetenv("LOCPATH");
  EXPECT_EQ(st, ReadStatus::Ok);
  // The status alone would not show a locale-bound reading: stopping at the point gives 0, which
  // is in range too.
  EXPECT_EQ(v, 0.75);
  EXPECT_EQ(shown, "0.8");
  EXPECT_EQ(range, "Please enter a number between 0 and 1.");
}

}  // namespace
