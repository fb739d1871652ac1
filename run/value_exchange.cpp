#include "run/value_exchange.h"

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
  static const locale_t c = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return c;
}
}  // namespace

ReadStatus readUnsignedField(std::string_view text, std::uint32_t& value) {
  const std::string buf(text.substr(0, 63));
  const char* p = buf.c_str();
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v') ++p;
  const char* q = p;
  bool negative = false;
  if (*q == '+' || *q == '-') {
    negative = *q == '-';
    ++q;
  }
  if (*q < '0' || *q > '9') return ReadStatus::NotANumber;
  // Accumulate with saturation: anything that does not fit is out of range.
  std::uint64_t v = 0;
  for (; *q >= '0' && *q <= '9'; ++q) {
    v = v * 10 + static_cast<std::uint64_t>(*q - '0');
    if (v > 0xFFFFFFFFull) v = 0xFFFFFFFFull;
  }
  std::uint32_t result = static_cast<std::uint32_t>(v);
  if (negative) {
    // A negative number wraps to a large unsigned value, always above 10000
    // (minus zero stays zero, which fails the lower bound).
    result = static_cast<std::uint32_t>(0u - result);
    if (result != 0 && result <= kMaxProductBound) result = 0xFFFFFFFFu;
  }
  value = result;
  if (value < kMinProductBound || value > kMaxProductBound) return ReadStatus::OutOfRange;
  return ReadStatus::Ok;
}

ReadStatus readDoubleField(std::string_view text, double& value) {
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
  if (!digits) return ReadStatus::NotANumber;
  if (*q == 'e' || *q == 'E') {
    const char* e = q + 1;
    if (*e == '+' || *e == '-') ++e;
    if (*e >= '0' && *e <= '9') {
      while (*e >= '0' && *e <= '9') ++e;
      q = e;
    }
  }
  const std::string number(p, q);
  errno = 0;
  value = ::strtod_l(number.c_str(), nullptr, cLocale());
  if (value < 0.0 || value > 1.0) return ReadStatus::OutOfRange;
  return ReadStatus::Ok;
}

std::string notUnsignedMessage() { return "Please enter a positive integer."; }
std::string unsignedRangeMessage() {
  return "Please enter an integer between " + formatUnsigned(kMinProductBound) + " and " +
         formatUnsigned(kMaxProductBound) + ".";
}
std::string notNumberMessage() { return "Please enter a number."; }
std::string doubleRangeMessage() {
  return "Please enter a number between " + formatDouble(0.0) + " and " + formatDouble(1.0) + ".";
}

std::string formatUnsigned(std::uint32_t value) { return std::to_string(value); }

std::string formatDouble(double value) {
  // printf("%.15g") in the C locale.
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 15);
  return std::string(buf, r.ptr);
}

}  // namespace exchange
