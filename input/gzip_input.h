// Transparent gzip decompression of template files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// True when the bytes start with the gzip magic number (1f 8b).
inline bool looksLikeGzip(std::string_view data) {
  return data.size() >= 2 && static_cast<unsigned char>(data[0]) == 0x1f &&
         static_cast<unsigned char>(data[1]) == 0x8b;
}

// Inflates a whole gzip file held in memory: one member or several in a row
// (as "gzip -c a b > c" makes), optionally followed by zero padding. `out`
// never grows past `limit` bytes: data that decompresses to `limit` bytes or
// more is refused. On failure returns false with `what` set to the reason
// (without a file name) and `out` emptied. zlib chooses zlib's inflater over
// the fast one.
bool inflateGzip(std::string_view compressed, std::uint64_t limit, std::string& out,
                 std::string& what, bool zlib = false);

// The first guess of the size of a gzip file's text: what its last member
// claims (ISIZE, the last four bytes), bounded by what deflate can expand
// `compressedSize` bytes to, so that a damaged trailer cannot make the
// reader allocate much more than the data can hold.
std::uint64_t gzipSizeGuess(std::string_view lastFourBytes, std::uint64_t compressedSize);
