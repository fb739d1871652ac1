// Showing text from files on a terminal or in the log: control characters
// written as escapes, so that a name cannot move the cursor, change the
// terminal's colours or hide what follows it.
#pragma once

#include <string>
#include <string_view>

// Tab, carriage return and line feed as \t, \r, \n, a backslash doubled, and
// every other byte below 32 and 127 (DEL) as \xHH; all other bytes as they
// are.
inline std::string escapeControls(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == '\t') out += "\\t";
    else if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else if (c == '\\') out += "\\\\";
    else if (c < 32 || c == 127) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}
