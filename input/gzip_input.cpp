/*
 * Inflates gzip data held in memory by wrapping it as a source for the shared decoder, with the
 * output buffer sized beforehand from the length the trailer claims.
 */
#include "input/gzip_input.h"

#include <algorithm>

#include "input/byte_source.h"
#include "input/decompress.h"
#include "input/template_open.h"

std::uint64_t gzipSizeGuess(std::string_view tail, std::uint64_t compressedSize) {
  if (tail.size() != 4 || compressedSize < 18) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(tail.data());
  // Little-endian; the top byte is widened first, since shifting 128 or more left by 24 would
  // overflow int.
  const std::uint64_t isize = p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint64_t{p[3]} << 24);
  return std::min<std::uint64_t>(isize, 1032ull * compressedSize);
}

bool inflateGzip(std::string_view compressed, std::uint64_t limit, std::string& out,
                 std::string& what, bool zlib) {
  std::unique_ptr<ByteSource> text =
      decoderFor(Compression::Gzip, memorySource(compressed, std::string()),
                 zlib ? GzipInflater::Zlib : GzipInflater::Best);
  const std::uint64_t guess =
      compressed.size() >= 4 ? gzipSizeGuess(compressed.substr(compressed.size() - 4), compressed.size())
                             : 0;
  out.clear();
  // Starts at 64 KiB or more but never above limit: a guess of 0 gives 65536 bytes, or limit when
  // that is smaller.
  out.resize(static_cast<std::size_t>(
      std::min<std::uint64_t>(limit, std::max<std::uint64_t>(guess + 1, 64u << 10))));
  bool tooLarge = false;
  if (readAll(*text, limit, out, tooLarge)) return true;
  what = tooLarge ? wholeTooLargeWhat(true)
                  : text->reason();
  return false;
}
