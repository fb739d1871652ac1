/*
 * Checks the path of a setting between its text and RunSettings: the readers of single fields, the
 * pass over the settings, and the table that supplies names, options, defaults, limits and help
 * texts. TextInput stands in for the dialog, handing out texts by setting name and recording what
 * was asked for and what was rejected. Most tests are tables of cases run in a loop, with the
 * failing text or name added to the output. Number fields start at 7, so an untouched target can
 * be told from a stored one. The locale test changes state of the whole process and sets "C" again
 * before checking its results.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "settings/value_exchange.h"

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
  // Reading stops at the first character that can't belong to the number, so "50abc" is 50, but "-
  // 5" has no digit right after its sign and is no number. With 61 blanks both digits of "55" fit
  // into 63 characters; with 62 only one does, and 5 is below 10.
  for (const Case& c : cases) {
    std::uint32_t v = 7;
    EXPECT_EQ(exchange::readUnsignedField(c.text, v), c.status) << '"' << c.text << '"';
    EXPECT_EQ(v, c.value) << '"' << c.text << '"';
  }
  // A minus sign always lands above 10000, whatever the digits.
  for (const char* neg : {"-5", "-10", "-200", "-10000", "-4294957296", "-4294967295", "-99999999999"}) {
    std::uint32_t v = 7;
    EXPECT_EQ(exchange::readUnsignedField(neg, v), ReadStatus::OutOfRange) << neg;
    // The digits include values that 32-bit wrapping would bring back to 10000 or less:
    // -4294957296 would become 10000 and -4294967295 would become 1. "-0" has its own row in the
    // table because it stores 0 and is rejected for being too small.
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
    // An exact comparison, so "1e-1" must give the very double of 0.1. Out-of-range values such as
    // 1.5 and -0.1 are stored as read, neither clamped nor dropped.
    EXPECT_EQ(v, c.value) << '"' << c.text << '"';
  }
  double v = 7;
  EXPECT_EQ(exchange::readDoubleField("1e400", v), ReadStatus::OutOfRange);
  // Only the lower bound is checked, so the test holds whether an overflow is stored as infinity
  // or as the largest double.
  EXPECT_GT(v, 1.0);
  // Only the first 399 characters are read: "0.5" cut to "0." reads as 0.
  v = 7;
  // 397 + 2 = 399, so the cut falls right after the point and the 5 is lost.
  EXPECT_EQ(exchange::readDoubleField(std::string(397, ' ') + "0.5", v), ReadStatus::Ok);
  EXPECT_EQ(v, 0.0);
}

TEST(ValueExchange, MessagesAndShownValues) {
  EXPECT_EQ(exchange::notUnsignedMessage(), "Please enter a positive integer.");
  EXPECT_EQ(exchange::unsignedRangeMessage(), "Please enter an integer between 10 and 10000.");
  EXPECT_EQ(exchange::notNumberMessage(), "Please enter a number.");
  EXPECT_EQ(exchange::doubleRangeMessage(), "Please enter a number between 0 and 1.");
  EXPECT_EQ(exchange::formatDouble(0.8), "0.8");
  // The sum is stored as 0.30000000000000004; rounding to fifteen significant digits hides that
  // error.
  EXPECT_EQ(exchange::formatDouble(0.1 + 0.2), "0.3");
  EXPECT_EQ(exchange::formatDouble(1.0 / 3), "0.333333333333333");
  EXPECT_EQ(exchange::formatUnsigned(3200), "3200");
}

// Texts by setting name; records the reads and the rejection.
class TextInput : public exchange::SettingsInput {
 public:
  explicit TextInput(std::map<std::string, std::string> texts) : texts_(std::move(texts)) {}
  std::optional<std::string> text(const settings::Setting& s) override {
    // Recorded before the lookup, so settings without a text count as read too: the first case
    // below gives three texts and expects nine reads.
    reads.push_back(s.name);
    const auto it = texts_.find(s.name);
    // No text differs from an empty text: the setting then keeps its value, which the test below
    // sees in primer1 staying "old".
    if (it == texts_.end()) return std::nullopt;
    return it->second;
  }
  void reject(const settings::Setting& s, const std::string& text,
              const std::string& message) override {
    // Built in the same form as the rejected strings of the cases, so name, text and message are
    // compared in one go.
    rejected = std::string(s.name) + " \"" + text + "\": " + message;
  }
  std::vector<std::string> reads;
  // Stays empty as long as nothing is rejected.
  std::string rejected;

 private:
  std::map<std::string, std::string> texts_;
};

// The exchange reads in the dialog's order, stores each value before its
// range test and ends at the first rejection.
TEST(ValueExchange, SettingsAreReadInTheDialogsOrderUntilTheFirstRejection) {
  // The position in this list decides which values a case may change: upThreshold is the sixth, so
  // a rejection at the second or fifth setting must leave it alone.
  const std::vector<std::string> order = {"maxProduct",  "minProduct",    "resultDataName",
                                          "paThreshold", "downThreshold", "upThreshold",
                                          "singlePrimer", "primer1",      "primer2"};
  struct Case {
    std::map<std::string, std::string> texts;
    std::size_t reads;     // how many settings were read
    std::string rejected;  // empty: accepted
  } cases[] = {
      {{{"maxProduct", "5000"}, {"primer1", "acgt"}, {"singlePrimer", "1"}}, 9, ""},
      {{{"maxProduct", "9"}, {"minProduct", "x"}}, 1,
       "maxProduct \"9\": Please enter an integer between 10 and 10000."},
      {{{"minProduct", "abc"}, {"upThreshold", "2"}}, 2,
       "minProduct \"abc\": Please enter a positive integer."},
      {{{"paThreshold", "0.5"}, {"downThreshold", "nope"}, {"upThreshold", "2"}}, 5,
       "downThreshold \"nope\": Please enter a number."},
      {{{"upThreshold", "1.5"}, {"primer1", "acgt"}}, 6,
       "upThreshold \"1.5\": Please enter a number between 0 and 1."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rejected);
    RunSettings s;
    // Differs from the text in the cases, so a primer1 that was not reached can be told from one
    // that was stored.
    s.primer1 = "old";
    TextInput input(c.texts);
    EXPECT_EQ(exchange::readSettings(s, input), c.rejected.empty());
    EXPECT_EQ(input.rejected, c.rejected);
    // The dialog's nine come first, in its order (settings of the command
    // line only may follow them).
    const std::vector<std::string> first(
        input.reads.begin(), input.reads.begin() + std::min(input.reads.size(), order.size()));
    // The list is cut at nine names, not at c.reads, so a read after a rejection shows up as an
    // extra name: with 2 expected, a third read makes the lists differ.
    EXPECT_EQ(first, std::vector<std::string>(order.begin(), order.begin() + c.reads));
    // Before the rejection new values, the rejected one as read, after it old ones.
    auto given = [&](const char* name) { return c.texts.count(name) > 0; };
    // The first setting read, so its text is stored in every case that gives one, even the
    // rejected "9".
    if (given("maxProduct"))
      EXPECT_EQ(s.maxProduct, static_cast<std::uint32_t>(std::stoul(c.texts.at("maxProduct"))));
    // Two cases give "2" here but end at the second and fifth read, so the default 0.8 must
    // remain. The case that ends at the sixth read must have stored its rejected 1.5.
    if (given("upThreshold") && c.reads >= 6)
      EXPECT_EQ(s.upThreshold, std::stod(c.texts.at("upThreshold")));
    else
      EXPECT_EQ(s.upThreshold, 0.8);
    if (given("paThreshold")) EXPECT_EQ(s.paThreshold, 0.5);
    // primer1 is the eighth setting. The last case gives it a text too, but ends at the sixth, so
    // "old" stays.
    EXPECT_EQ(s.primer1, c.reads == 9 && given("primer1") ? "acgt" : "old");
    EXPECT_EQ(s.singlePrimer, given("singlePrimer") && c.reads == 9 ? 1 : 0);
  }
}

// What writeControls shows, and the table's own texts for the help.
TEST(ValueExchange, TableTextsAndShownSettings) {
  RunSettings s;
  // Both fields are moved off their defaults, so the rows can tell the shown value from the
  // default text: "1" against "off", and "TTGA" against an empty text.
  s.singlePrimer = 1;
  s.primer2 = "TTGA";
  struct Case {
    const char* name;
    std::string shown, deflt, min, max, rangeMessage;
  } cases[] = {
      {"maxProduct", "3200", "3200", "10", "10000", "Please enter an integer between 10 and 10000."},
      {"minProduct", "200", "200", "10", "10000", "Please enter an integer between 10 and 10000."},
      {"upThreshold", "0.8", "0.8", "0", "1", "Please enter a number between 0 and 1."},
      {"singlePrimer", "1", "off", "0", "1", ""},
      {"primer2", "TTGA", "", "0", "0", ""},
      {"paFormula", "", "product", "0", "0", ""},
      {"templatePaths", "", "0", "0", "100", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const settings::Setting* row = settings::byName(c.name);
    // Ends the test here, since the lines below dereference row.
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(exchange::formatSetting(s, *row), c.shown);
    EXPECT_EQ(settings::defaultText(*row), c.deflt);
    EXPECT_EQ(settings::minText(*row), c.min);
    EXPECT_EQ(settings::maxText(*row), c.max);
    // Rows with an empty rangeMessage leave the message unchecked.
    if (!c.rangeMessage.empty()) EXPECT_EQ(exchange::rangeMessage(*row), c.rangeMessage);
  }
  // Compares addresses: both lookups must return the same row of the table, not equal copies.
  EXPECT_EQ(settings::byOption("--max-product"), settings::byName("maxProduct"));
  EXPECT_EQ(settings::byOption("--output"), settings::byName("resultDataPath"));
  EXPECT_EQ(settings::byOption("--nothing"), nullptr);
  // Every option and every name once.
  std::set<std::string> names, options;
  for (const settings::Setting& row : settings::table()) {
    // insert gives false in second when the name is already in the set, so a duplicate fails at
    // its second row.
    EXPECT_TRUE(names.insert(row.name).second) << row.name;
    // Rows without a command line option hold null here and are passed over; a std::string can't
    // be built from null.
    if (row.option) EXPECT_TRUE(options.insert(row.option).second) << row.option;
  }
}

TEST(ValueExchange, HelpPlaceholders) {
  struct Case {
    std::string text, expanded;
    bool error;
  } cases[] = {
      {"0 to 1 (default {default:upThreshold})", "0 to 1 (default 0.8)", false},
      {"{min:maxProduct} to {max:maxProduct}", "10 to 10000", false},
      {"up to {max:templatePaths} files; {default:paFormula}", "up to 100 files; product", false},
      {"braces { alone } stay", "braces { alone } stay", false},
      {"{default:noSuchSetting}", "{default:noSuchSetting}", true},
      {"{median:upThreshold}", "{median:upThreshold}", true},
  };
  for (const Case& c : cases) {
    std::string error;
    // An unknown setting or an unknown word before the colon leaves the placeholder in the text as
    // it was, and braces that hold no placeholder pass through without an error.
    EXPECT_EQ(settings::expandPlaceholders(c.text, error), c.expanded) << c.text;
    // Only whether an error was reported is compared; its wording is left free.
    EXPECT_EQ(!error.empty(), c.error) << c.text << ": " << error;
  }
}

TEST(ValueExchange, FormulaWords) {
  struct Case {
    const char* text;
    bool ok;
    PaFormula formula;
  } cases[] = {{"product", true, PaFormula::Product}, {"2", true, PaFormula::Product},
               {"mean", true, PaFormula::Mean},       {"1", true, PaFormula::Mean},
               {"Mean", false, PaFormula::Product},   {"3", false, PaFormula::Product},
               {"", false, PaFormula::Product}};
  for (const Case& c : cases) {
    PaFormula f = PaFormula::Product;
    EXPECT_EQ(settings::parseFormula(c.text, f), c.ok) << c.text;
    // Refused words must leave f as it was. "Mean" is one of them: the words are matched with
    // their case, so it must not turn f into Mean.
    EXPECT_EQ(f, c.formula) << c.text;
  }
  // The numbers "1" and "2" are accepted when reading, but the way back gives the word.
  EXPECT_STREQ(settings::formulaWord(PaFormula::Mean), "mean");
  EXPECT_STREQ(settings::formulaWord(PaFormula::Product), "product");
}

// The desktop toolkit sets the process locale from the environment; a
// decimal comma there must not change how the boxes are read or shown.
TEST(ValueExchange, IndependentOfTheProcessLocale) {
  const char* names[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"};
  bool set = false;
  // Stops trying at the first name the system accepts, leaving that locale active.
  for (const char* n : names) set = set || std::setlocale(LC_ALL, n) != nullptr;
  if (!set) {
    // Build one from the locale sources when they are installed.
    const auto dir = std::filesystem::temp_directory_path() / "tavo-test-locales";
    std::filesystem::create_directories(dir);
    const std::string cmd = "localedef -i de_DE -f UTF-8 " + (dir / "de_DE.UTF-8").string() +
                            " >/dev/null 2>&1";
    if (std::system(cmd.c_str()) == 0) {
      ::setenv("LOCPATH", dir.c_str(), 1);
      // glibc looks for locales in the LOCPATH folder, so the variable has to be set before this
      // call.
      set = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    }
  }
  if (!set) GTEST_SKIP() << "no locale with a decimal comma available";
  // Makes sure the locale really uses a comma; with a point the checks below would prove nothing.
  ASSERT_STREQ(std::localeconv()->decimal_point, ",");
  double v = 7;
  // The results are taken while the comma is active and compared after "C" is back, so the checks
  // and their output don't depend on it.
  const ReadStatus st = exchange::readDoubleField("0.75", v);
  const std::string shown = exchange::formatDouble(0.8);
  const std::string range = exchange::doubleRangeMessage();
  std::setlocale(LC_ALL, "C");
  ::unsetenv("LOCPATH");
  EXPECT_EQ(st, ReadStatus::Ok);
  // A reader bound to the locale would stop at the point and store 0, still with status Ok; this
  // line catches that.
  EXPECT_EQ(v, 0.75);
  EXPECT_EQ(shown, "0.8");
  EXPECT_EQ(range, "Please enter a number between 0 and 1.");
}

}  // namespace
