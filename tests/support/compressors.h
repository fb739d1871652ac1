// The four compressed formats made in memory, as their command-line tools
// write them (one stream each).
#pragma once

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <stdexcept>
#include <string>

#include "input/decompress.h"

namespace compressors {

// header: the optional fields of the gzip header (name, comment, extra
// field, header CRC), or null for none.
inline std::string gzip(const std::string& text, int level = Z_DEFAULT_COMPRESSION,
                        gz_header* header = nullptr) {
  z_stream zs{};
  if (deflateInit2(&zs, level, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  if (header && deflateSetHeader(&zs, header) != Z_OK) throw std::runtime_error("deflateSetHeader");
  std::string out(deflateBound(&zs, text.size()) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  zs.avail_in = static_cast<uInt>(text.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int ret = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  if (ret != Z_STREAM_END) throw std::runtime_error("deflate");
  return out;
}

// small: the least memory each format can work with (quick for many short
// inputs, as a fuzzer gives); the output is as valid as the default one's.
inline std::string xz(const std::string& text, bool small = false) {
  lzma_options_lzma options;
  lzma_lzma_preset(&options, 1);
  if (small) options.dict_size = LZMA_DICT_SIZE_MIN;
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  std::string out(lzma_stream_buffer_bound(text.size()), '\0');
  std::size_t pos = 0;
  if (lzma_stream_buffer_encode(const_cast<lzma_filter*>(filters), LZMA_CHECK_CRC64, nullptr,
                                reinterpret_cast<const std::uint8_t*>(text.data()), text.size(),
                                reinterpret_cast<std::uint8_t*>(out.data()), &pos,
                                out.size()) != LZMA_OK)
    throw std::runtime_error("lzma_stream_buffer_encode");
  out.resize(pos);
  return out;
}

inline std::string bzip2(const std::string& text, bool small = false) {
  unsigned len = static_cast<unsigned>(text.size() + text.size() / 100 + 600);
  std::string out(len, '\0');
  if (BZ2_bzBuffToBuffCompress(out.data(), &len, const_cast<char*>(text.data()),
                               static_cast<unsigned>(text.size()), small ? 1 : 9, 0, 0) != BZ_OK)
    throw std::runtime_error("BZ2_bzBuffToBuffCompress");
  out.resize(len);
  return out;
}

// With the content checksum, as zstd(1) writes by default.
inline std::string zstd(const std::string& text, bool small = false) {
  ZSTD_CCtx* ctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(ctx, ZSTD_c_compressionLevel, small ? 1 : 3);
  ZSTD_CCtx_setParameter(ctx, ZSTD_c_checksumFlag, 1);
  std::string out(ZSTD_compressBound(text.size()), '\0');
  const std::size_t n = ZSTD_compress2(ctx, out.data(), out.size(), text.data(), text.size());
  ZSTD_freeCCtx(ctx);
  if (ZSTD_isError(n)) throw std::runtime_error("ZSTD_compress2");
  out.resize(n);
  return out;
}

inline std::string compress(Compression kind, const std::string& text, bool small = false) {
  switch (kind) {
    case Compression::Gzip: return gzip(text);
    case Compression::Xz: return xz(text, small);
    case Compression::Bzip2: return bzip2(text, small);
    case Compression::Zstd: return zstd(text, small);
    default: throw std::runtime_error("not a compressed format");
  }
}

inline constexpr Compression kAll[] = {Compression::Gzip, Compression::Xz, Compression::Bzip2,
                                       Compression::Zstd};

}  // namespace compressors
