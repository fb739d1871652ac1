// Reading and showing the dialog's numeric fields, shared by the desktop
// dialog and the command line so that both accept exactly the same text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace exchange {

enum class ReadStatus { Ok, NotANumber, OutOfRange };

inline constexpr std::uint32_t kMinProductBound = 10;
inline constexpr std::uint32_t kMaxProductBound = 10000;

// Max/Min Product: the first 63 characters; leading white space skipped; an
// optional sign and digits form the value, the rest is ignored. A minus sign
// gives a value above 10000. On NotANumber value is left unchanged; on
// OutOfRange it holds the out-of-range value.
ReadStatus readUnsignedField(std::string_view text, std::uint32_t& value);

// Thresholds: the first 399 characters; leading white space skipped; a
// decimal floating-point number, the rest ignored; 0 to 1 pass.
ReadStatus readDoubleField(std::string_view text, double& value);

// The messages, with the range bounds filled in.
std::string notUnsignedMessage();     // "Please enter a positive integer."
std::string unsignedRangeMessage();   // "Please enter an integer between 10 and 10000."
std::string notNumberMessage();       // "Please enter a number."
std::string doubleRangeMessage();     // "Please enter a number between 0 and 1."

// Fields to text, as the dialog shows them.
std::string formatUnsigned(std::uint32_t value);
std::string formatDouble(double value);  // up to 15 significant digits, shortest form

}  // namespace exchange
