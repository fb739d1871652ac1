// One template of a run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct TemplateRecord {
  std::string sequence;  // cleaned, upper case
  std::string name;      // header text, or "Template_01" without a header
  std::int32_t length = 0;
};

// Files this large do not fit the record's 32-bit length and are refused
// before they are read; so is compressed data that decompresses to this size.
inline constexpr std::uint64_t kMaxTemplateFileBytes = 0x80000000ull;  // 2 GiB

// A template's record ID, as the tables give it: the first word of its name
// (the header text), after any blanks before it, as samtools faidx names a
// record; empty for a name of blanks only.
inline std::string_view recordIdOf(std::string_view name) {
  const std::size_t from = name.find_first_not_of(" \t");
  if (from == std::string_view::npos) return {};
  name.remove_prefix(from);
  return name.substr(0, name.find_first_of(" \t"));
}
