#include "run/gzip_input.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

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

// Grows the buffer to exactly `capacity` bytes, keeping the first `used`.
// (std::string::resize may allocate up to twice what is asked; a fresh
// string's reserve allocates what is asked.)
void growTo(std::string& out, std::size_t used, std::size_t capacity) {
  std::string bigger;
  bigger.reserve(capacity);
  bigger.append(out.data(), used);
  bigger.resize(capacity);
  out.swap(bigger);
}

bool fail(std::string& out, std::string& what, std::string reason) {
  out.clear();
  out.shrink_to_fit();
  what = std::move(reason);
  return false;
}

}  // namespace

bool inflateGzip(std::string_view compressed, std::uint64_t limit, std::string& out,
                 std::string& what) {
  out.clear();
  Inflater inf;
  if (!inf.ready) return fail(out, what, "the decompressor cannot be started");
  z_stream& zs = inf.zs;

  // Only sizes below the limit are accepted, so the output buffer never needs
  // to hold more than `limit` bytes: once it is full, the data is too large.
  const std::uint64_t cap = std::min<std::uint64_t>(limit, SIZE_MAX);
  std::size_t capacity = static_cast<std::size_t>(
      std::min<std::uint64_t>(cap, std::max<std::uint64_t>(sizeGuess(compressed) + 1, 64u << 10)));
  growTo(out, 0, capacity);
  std::size_t outLen = 0;

  const auto* next = reinterpret_cast<const unsigned char*>(compressed.data());
  std::size_t left = compressed.size();
  bool inMember = true;  // the caller saw the magic number of the first member

  for (;;) {
    if (!inMember) {
      if (left == 0) break;
      if (*next == 0) {
        // Zero padding after the last member (tape blocks and the like).
        if (std::any_of(next, next + left, [](unsigned char c) { return c != 0; }))
          return fail(out, what, "the file holds other data after the compressed data");
        break;
      }
      // Only another member may follow.
      if (!looksLikeGzip(std::string_view(reinterpret_cast<const char*>(next), left)))
        return fail(out, what, "the file holds other data after the compressed data");
      if (inflateReset(&zs) != Z_OK) return fail(out, what, "the decompressor cannot be restarted");
      inMember = true;
    }
    if (left == 0)
      return fail(out, what, "the compressed data ends early (the file is truncated)");
    if (outLen == capacity) {
      if (capacity >= cap)
        return fail(out, what,
                    "the decompressed data is 2 GiB or larger, more than a template can hold");
      capacity = static_cast<std::size_t>(std::min<std::uint64_t>(cap, 2ull * capacity));
      growTo(out, outLen, capacity);
    }
    const uInt inRoom = static_cast<uInt>(std::min<std::size_t>(left, UINT_MAX));
    const uInt outRoom = static_cast<uInt>(std::min<std::size_t>(capacity - outLen, UINT_MAX));
    zs.next_in = const_cast<Bytef*>(next);
    zs.avail_in = inRoom;
    zs.next_out = reinterpret_cast<Bytef*>(out.data() + outLen);
    zs.avail_out = outRoom;
    const int ret = inflate(&zs, Z_NO_FLUSH);
    next += inRoom - zs.avail_in;
    left -= inRoom - zs.avail_in;
    outLen += outRoom - zs.avail_out;
    switch (ret) {
      case Z_OK:
      case Z_BUF_ERROR:  // wants more input or more room; the loop sees to either
        break;
      case Z_STREAM_END:
        inMember = false;
        break;
      case Z_MEM_ERROR:
        return fail(out, what, "there is not enough memory to decompress it");
      default:  // Z_DATA_ERROR, Z_NEED_DICT, Z_STREAM_ERROR
        return fail(out, what,
                    std::string("the compressed data is corrupt") +
                        (zs.msg ? std::string(" (") + zs.msg + ")" : std::string()));
    }
  }
  if (outLen >= cap)
    return fail(out, what,
                "the decompressed data is 2 GiB or larger, more than a template can hold");
  out.resize(outLen);
  return true;
}
