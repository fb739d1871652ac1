// The split of a template file's bytes into its name and its sequence part.
#pragma once

#include <cstddef>
#include <string>

struct TemplateHeader {
  std::string name;      // the header text without CR and LF, or "Template_01"
  std::size_t body = 0;  // where the sequence part starts
  bool bare = false;     // no header: digits and blanks are dropped as well
};

// A file whose first byte is ">" has a header line: the name is the text up
// to the first line feed, and the sequence part starts at that line feed
// (line ends are dropped in the cleaning); without a line feed, the name is
// empty and nothing is removed. Any other file (an empty one too) is bare
// and named "Template_01".
TemplateHeader splitTemplateHeader(const char* data, std::size_t n);
