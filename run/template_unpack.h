// Compressed template files: recognised by their first bytes, whatever
// their name, and read as the text they hold.
#pragma once

#include <string>
#include <string_view>

// True when the bytes start like compressed data that unpackTemplate reads
// (gzip, from run/gzip_input.h).
bool looksPacked(std::string_view bytes);

// Decompresses the whole file into plain, below kMaxTemplateFileBytes. On
// failure (corrupt, truncated, too large) returns false with what set to
// the reason, without a file name.
bool unpackTemplate(std::string_view packed, std::string& plain, std::string& what);
