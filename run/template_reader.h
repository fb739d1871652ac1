// Reading a template sequence file into a TemplateRecord.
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
// before they are read; so is gzip data that decompresses to this size.
inline constexpr std::uint64_t kMaxTemplateFileBytes = 0x80000000ull;  // 2 GiB

// Cleans the bytes of a whole template file into the record (both layouts):
// in place, or from bytes that stay where they are (a mapped file).
void parseTemplate(std::string bytes, TemplateRecord& record);
void parseTemplate(std::string_view bytes, TemplateRecord& record);

// The path that stands for standard input (the command line's "-"; the
// file choosers only give absolute paths).
inline constexpr char kStandardInputPath[] = "-";

// Reads the file whole and parses it. A gzip-compressed file (recognised by
// its first two bytes, not its name) is decompressed first and its text
// parsed. On failure (also a corrupt or truncated gzip file) returns false
// and sets error to a message that names the file and the reason; record is
// untouched.
bool readTemplate(const std::string& path, TemplateRecord& record, std::string& error);
