#include "run/gzip_input.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

#include "run/unpack_output.h"

namespace {

struct Inflater {
  z_stream zs{};
  bool ready = false;
  Inflater() { ready = inflateInit2(&zs, 16 + MAX_WBITS) == Z_OK; }  // gzip wrapper only
  ~Inflater() {
    if (ready) inflateEnd(&zs);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
};

// The size the last member claims (its ISIZE field), bounded by what deflate
// can expand the input to, so that a damaged trailer cannot make us allocate
// much more than the data can hold. Only a first guess: the output grows as
// needed.
std::uint64_t sizeGuess(std::string_view in) {
  if (in.size() < 18) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(in.data() + in.size() - 4);
  const std::uint64_t isize = p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint64_t{p[3]} << 24);
  return std::min<std::uint64_t>(isize, 1032ull * in.size());
}

}  // namespace

bool inflateGzip(std::string_view compressed, std::uint64_t limit, std::string& out,
                 std::string& what) {
  UnpackOutput output(out, limit, sizeGuess(compressed));
  Inflater inf;
  if (!inf.ready) return output.fail(what, "the decompressor cannot be started");
  z_stream& zs = inf.zs;

  const auto* next = reinterpret_cast<const unsigned char*>(compressed.data());
  std::size_t left = compressed.size();
  bool inMember = true;  // the caller saw the magic number of the first member

  for (;;) {
    if (!inMember) {
      if (left == 0) break;
      if (*next == 0) {
        // Zero padding after the last member (tape blocks and the like).
        if (std::any_of(next, next + left, [](unsigned char c) { return c != 0; }))
          return output.fail(what, "the file holds other data after the compressed data");
        break;
      }
      // Only another member may follow.
      if (!looksLikeGzip(std::string_view(reinterpret_cast<const char*>(next), left)))
        return output.fail(what, "the file holds other data after the compressed data");
      if (inflateReset(&zs) != Z_OK) return output.fail(what, "the decompressor cannot be restarted");
      inMember = true;
    }
    if (left == 0)
      return output.fail(what, "the compressed data ends early (the file is truncated)");
    if (!output.makeRoom(what)) return false;
    const uInt inRoom = static_cast<uInt>(std::min<std::size_t>(left, UINT_MAX));
    const uInt outRoom = static_cast<uInt>(std::min<std::size_t>(output.roomSize(), UINT_MAX));
    zs.next_in = const_cast<Bytef*>(next);
    zs.avail_in = inRoom;
    zs.next_out = reinterpret_cast<Bytef*>(output.room());
    zs.avail_out = outRoom;
    const int ret = inflate(&zs, Z_NO_FLUSH);
    next += inRoom - zs.avail_in;
    left -= inRoom - zs.avail_in;
    output.wrote(outRoom - zs.avail_out);
    switch (ret) {
      case Z_OK:
      case Z_BUF_ERROR:  // wants more input or more room; the loop sees to either
        break;
      case Z_STREAM_END:
        inMember = false;
        break;
      case Z_MEM_ERROR:
        return output.fail(what, "there is not enough memory to decompress it");
      default:  // Z_DATA_ERROR, Z_NEED_DICT, Z_STREAM_ERROR
        return output.fail(what, std::string("the compressed data is corrupt") +
                                     (zs.msg ? std::string(" (") + zs.msg + ")" : std::string()));
    }
  }
  return output.finish(what);
}
