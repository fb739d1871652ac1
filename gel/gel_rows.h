// Where a fragment of a given length runs in the gel window: its migration
// distance falls with the logarithm of its length, and a 3400 bp fragment
// lies at row 50, the top of the gel.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>

inline double gelMigration(std::int32_t length) {
  static const double k = 800.0 * std::log(50.0);
  return k / std::log(static_cast<double>(length));
}

// Row in pixels from the top of the gel window's client area; none for a
// length below 2 (no logarithm to divide by).
inline std::optional<int> gelWindowRow(std::int32_t length) {
  if (length < 2) return std::nullopt;
  static const int top = static_cast<int>(gelMigration(3400));
  return static_cast<int>(gelMigration(length)) - top + 50;
}
