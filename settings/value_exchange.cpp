/*
 * Moves text into the exchanged fields of a RunSettings and back. readSettings walks the settings
 * table, asks the SettingsInput for each text, picks a reader by the type of the row's member, and
 * either stores the value or rejects the text with a message built from that row's bounds. The two
 * number readers parse from the front and report how many characters they took; readSettings uses
 * that count to pass leftovers to input.ignored. Numbers keep a decimal point in both directions,
 * whatever the process locale.
 */
#include "settings/value_exchange.h"

#include <locale.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <string>

namespace exchange {

namespace {
// The boxes always use a decimal point, whatever locale the process runs in
// (the desktop toolkit sets it from the environment).
locale_t cLocale() {
  // Created on first use and kept until the process ends, so later reads share one locale object.
  static const locale_t c = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return c;
}
}  // namespace

ReadStatus readUnsignedField(std::string_view text, std::uint32_t& value, std::uint32_t min,
                             std::uint32_t max, std::size_t* consumed) {
  // The copy ends in a null character, which stops the loops below without a length test. It
  // starts where text starts, so offsets into it also count characters of text.
  const std::string buf(text.substr(0, 63));
  const char* p = buf.c_str();
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v') ++p;
  const char* q = p;
  bool negative = false;
  if (*q == '+' || *q == '-') {
    negative = *q == '-';
    ++q;
  }
  // Also the way out for an empty text, white space alone or a lone sign. Neither value nor
  // consumed has been written yet.
  if (*q < '0' || *q > '9') return ReadStatus::NotANumber;
  // Accumulate with saturation: anything that does not fit is out of range.
  std::uint64_t v = 0;
  for (; *q >= '0' && *q <= '9'; ++q) {
    v = v * 10 + static_cast<std::uint64_t>(*q - '0');
    // v is at most 4294967295 after each step, so the next v * 10 + 9 fits in 64 bits however many
    // digits follow.
    if (v > 0xFFFFFFFFull) v = 0xFFFFFFFFull;
  }
  if (consumed) *consumed = static_cast<std::size_t>(q - buf.c_str());
  std::uint32_t result = static_cast<std::uint32_t>(v);
  if (negative) {
    // A negative number wraps to a large unsigned value, always above the
    // upper bound (minus zero stays zero, which fails the lower bound).
    result = static_cast<std::uint32_t>(0u - result);
    // Far negative numbers wrap back to small ones: "-4294967286" becomes 10, which would pass as
    // a Max Product. Forcing the largest value keeps it out of range.
    if (result != 0 && result <= max) result = 0xFFFFFFFFu;
  }
  value = result;
  if (value < min || value > max) return ReadStatus::OutOfRange;
  return ReadStatus::Ok;
}

ReadStatus readDoubleField(std::string_view text, double& value, double min, double max,
                           std::size_t* consumed) {
  const std::string buf(text.substr(0, 399));
  const char* p = buf.c_str();
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v') ++p;
  // Only a plain decimal number counts: no hex, no inf or nan words.
  const char* q = p;
  if (*q == '+' || *q == '-') ++q;
  bool digits = false;
  while (*q >= '0' && *q <= '9') ++q, digits = true;
  if (*q == '.') {
    ++q;
    while (*q >= '0' && *q <= '9') ++q, digits = true;
  }
  // "." and "e5" end here; ".5" and "5." have a digit and go on.
  if (!digits) return ReadStatus::NotANumber;
  // The exponent counts only when a digit follows it. In "0.5e+" q stays just after the 5, and
  // "e+" is left unread.
  if (*q == 'e' || *q == 'E') {
    const char* e = q + 1;
    if (*e == '+' || *e == '-') ++e;
    if (*e >= '0' && *e <= '9') {
      while (*e >= '0' && *e <= '9') ++e;
      q = e;
    }
  }
  if (consumed) *consumed = static_cast<std::size_t>(q - buf.c_str());
  // Only the scanned characters go to strtod_l, which would otherwise accept hex: of "0x1" it sees
  // just "0".
  const std::string number(p, q);
  errno = 0;
  value = ::strtod_l(number.c_str(), nullptr, cLocale());
  // An overflowing number such as "1e999" comes back as infinity and fails the upper bound.
  if (value < min || value > max) return ReadStatus::OutOfRange;
  return ReadStatus::Ok;
}

std::string notUnsignedMessage() { return "Please enter a positive integer."; }
std::string notNumberMessage() { return "Please enter a number."; }
// Needs a row named "maxProduct" in the table, as byName returns null for an unknown name; the
// next function needs "paThreshold" likewise.
std::string unsignedRangeMessage() { return rangeMessage(*settings::byName("maxProduct")); }
std::string doubleRangeMessage() { return rangeMessage(*settings::byName("paThreshold")); }

namespace {
bool isUnsigned(const settings::Setting& s) {
  return std::holds_alternative<std::uint32_t RunSettings::*>(s.member);
}
}  // namespace

std::string notValueMessage(const settings::Setting& s) {
  return isUnsigned(s) ? notUnsignedMessage() : notNumberMessage();
}

std::string rangeMessage(const settings::Setting& s) {
  return (isUnsigned(s) ? "Please enter an integer between " : "Please enter a number between ") +
         settings::minText(s) + " and " + settings::maxText(s) + ".";
}

bool readSettings(RunSettings& settings, SettingsInput& input) {
  for (const settings::Setting& s : settings::table()) {
    if (!s.exchanged) continue;
    const std::optional<std::string> text = input.text(s);
    if (!text) continue;
    ReadStatus status = ReadStatus::Ok;
    // Strings and flags count as read whole, so nothing is left over for them; the number readers
    // overwrite this.
    std::size_t consumed = text->size();
    if (auto m = std::get_if<std::uint32_t RunSettings::*>(&s.member)) {
      // m points to the member pointer held in the variant, so settings.**m means settings.*(*m).
      status = readUnsignedField(*text, settings.**m, static_cast<std::uint32_t>(s.min),
                                 static_cast<std::uint32_t>(s.max), &consumed);
    } else if (auto d = std::get_if<double RunSettings::*>(&s.member)) {
      status = readDoubleField(*text, settings.**d, s.min, s.max, &consumed);
    } else if (auto t = std::get_if<std::string RunSettings::*>(&s.member)) {
      settings.**t = *text;
    } else if (auto f = std::get_if<std::int32_t RunSettings::*>(&s.member)) {
      // Only the exact text "1" turns a flag on; anything else, "on" included, turns it off.
      settings.**f = *text == "1" ? 1 : 0;
    }
    if (status == ReadStatus::Ok) {
      // "200bp" for Max Product stores 200 and reports "bp" as ignored; "200 " reports nothing.
      const std::string_view rest = std::string_view(*text).substr(consumed);
      if (rest.find_first_not_of(" \t\n\r\f\v") != std::string_view::npos)
        input.ignored(s, *text, rest, formatSetting(settings, s));
      continue;
    }
    input.reject(s, *text, status == ReadStatus::NotANumber ? notValueMessage(s) : rangeMessage(s));
    return false;
  }
  return true;
}

std::string formatSetting(const RunSettings& settings, const settings::Setting& s) {
  if (auto m = std::get_if<std::uint32_t RunSettings::*>(&s.member))
    return formatUnsigned(settings.**m);
  if (auto d = std::get_if<double RunSettings::*>(&s.member)) return formatDouble(settings.**d);
  if (auto t = std::get_if<std::string RunSettings::*>(&s.member)) return settings.**t;
  if (auto f = std::get_if<std::int32_t RunSettings::*>(&s.member))
    return settings.**f == 1 ? "1" : "0";
  // The formula, the circle mode and the path list end here with an empty text; their rows are not
  // exchanged.
  return {};
}

std::string formatUnsigned(std::uint32_t value) { return std::to_string(value); }

std::string formatDouble(double value) {
  // printf("%.15g") in the C locale.
  char buf[64];
  // to_chars writes no terminating null, so r.ptr marks the end. Fifteen digits hide binary
  // rounding: 0.1 + 0.2 shows as "0.3".
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 15);
  return std::string(buf, r.ptr);
}

}  // namespace exchange
