// Formats a template file may hold that no template is read from: archives,
// compressors this program does not read, and other binary formats of the
// field, each recognised by its first bytes.
#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <string>
#include <string_view>

#include "input/decompress.h"

namespace {

bool startsWith(std::string_view s, std::initializer_list<unsigned char> magic) {
  return s.size() >= magic.size() &&
         std::equal(magic.begin(), magic.end(), reinterpret_cast<const unsigned char*>(s.data()));
}

}  // namespace

namespace {

// Formats recognised only to be refused.
struct Unreadable {
  const char* name;
  enum Kind { Archive, Compressor, Other } kind;
  bool (*matches)(std::string_view head);
};

bool isTar(std::string_view s) {
  // The ustar magic of the first member's header ("ustar\0" POSIX, "ustar "
  // GNU).
  return s.size() >= 263 && s.substr(257, 5) == "ustar" && (s[262] == '\0' || s[262] == ' ');
}

const Unreadable kUnreadable[] = {
    {"tar archive", Unreadable::Archive, isTar},
    {"7z archive", Unreadable::Archive,
     [](std::string_view s) { return startsWith(s, {'7', 'z', 0xbc, 0xaf, 0x27, 0x1c}); }},
    {"rar archive", Unreadable::Archive,
     [](std::string_view s) { return startsWith(s, {'R', 'a', 'r', '!', 0x1a, 0x07}); }},
    {"cpio archive", Unreadable::Archive,
     [](std::string_view s) {
       // The text headers: the magic, then fields of octal or hex digits
       // (never digits alone in a sequence file's first line, as the eight
       // after the magic are here).
       const bool text = startsWith(s, {'0', '7', '0', '7', '0', '7'}) || startsWith(s, {'0', '7', '0', '7', '0', '1'}) ||
                         startsWith(s, {'0', '7', '0', '7', '0', '2'});
       if (text) {
         if (s.size() < 14) return false;
         for (std::size_t i = 6; i < 14; ++i)
           if (!std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
         return s.size() >= 110;
       }
       return startsWith(s, {0xc7, 0x71}) || startsWith(s, {0x71, 0xc7});
     }},
    {"ar archive", Unreadable::Archive,
     [](std::string_view s) { return startsWith(s, {'!', '<', 'a', 'r', 'c', 'h', '>', '\n'}); }},
    {"xar archive", Unreadable::Archive,
     [](std::string_view s) { return startsWith(s, {'x', 'a', 'r', '!', 0x00, 0x1c}); }},
    {"cabinet archive", Unreadable::Archive,
     [](std::string_view s) { return startsWith(s, {'M', 'S', 'C', 'F', 0, 0, 0, 0}); }},
    {"lz4", Unreadable::Compressor,
     [](std::string_view s) {
       return startsWith(s, {0x04, 0x22, 0x4d, 0x18}) || startsWith(s, {0x02, 0x21, 0x4c, 0x18});
     }},
    // The legacy format has no magic number: its usual properties byte and
    // a dictionary of at least 64 KiB (two zero bytes no text starts with).
    {"lzma", Unreadable::Compressor, [](std::string_view s) { return startsWith(s, {0x5d, 0x00, 0x00}); }},
    {"lzip", Unreadable::Compressor,
     [](std::string_view s) { return startsWith(s, {'L', 'Z', 'I', 'P'}) && s.size() > 4 && s[4] <= 1; }},
    {"compress (.Z)", Unreadable::Compressor, [](std::string_view s) { return startsWith(s, {0x1f, 0x9d}); }},
    {"pack (.z)", Unreadable::Compressor, [](std::string_view s) { return startsWith(s, {0x1f, 0x1e}); }},
    {"lzop", Unreadable::Compressor,
     [](std::string_view s) { return startsWith(s, {0x89, 'L', 'Z', 'O', 0x00, 0x0d, 0x0a, 0x1a, 0x0a}); }},
    {"snappy", Unreadable::Compressor,
     [](std::string_view s) { return startsWith(s, {0xff, 0x06, 0x00, 0x00, 's', 'N', 'a', 'P', 'p', 'Y'}); }},
    {"BAM file of aligned reads", Unreadable::Other,
     [](std::string_view s) { return startsWith(s, {'B', 'A', 'M', 0x01}); }},
    {"CRAM file of aligned reads", Unreadable::Other,
     [](std::string_view s) {
       return startsWith(s, {'C', 'R', 'A', 'M'}) && s.size() > 5 && s[4] >= 1 && s[4] <= 4;
     }},
    {"BCF file of variants", Unreadable::Other, [](std::string_view s) { return startsWith(s, {'B', 'C', 'F', 0x02}); }},
    {"2bit file", Unreadable::Other,
     [](std::string_view s) {
       return startsWith(s, {0x43, 0x27, 0x41, 0x1a}) || startsWith(s, {0x1a, 0x41, 0x27, 0x43});
     }},
};

}  // namespace

std::string unreadableReason(std::string_view head, Compression outer) {
  for (const Unreadable& u : kUnreadable) {
    if (!u.matches(head)) continue;
    const std::string inside =
        outer == Compression::None ? std::string() : std::string(" (inside ") + compressionName(outer) + ")";
    switch (u.kind) {
      case Unreadable::Archive:
        return std::string("it is a ") + u.name + inside + "; unpack it and give its files";
      case Unreadable::Compressor:
        if (outer != Compression::None)
          return std::string("it is compressed twice (") + u.name + " inside " + compressionName(outer) + ")";
        return std::string("it is compressed with ") + u.name +
               ", which is not read; decompress it first (gzip, xz, bzip2 and zstd are read)";
      case Unreadable::Other:
        return std::string("it is a ") + u.name + inside + ", not a sequence file";
    }
  }
  return {};
}

