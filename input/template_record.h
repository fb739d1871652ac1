// One template of a run.
#pragma once

#include <cstdint>
#include <string>

struct TemplateRecord {
  std::string sequence;  // cleaned, upper case
  std::string name;      // header text, or "Template_01" without a header
  std::int32_t length = 0;
};

// Files this large do not fit the record's 32-bit length and are refused
// before they are read; so is compressed data that decompresses to this size.
inline constexpr std::uint64_t kMaxTemplateFileBytes = 0x80000000ull;  // 2 GiB
