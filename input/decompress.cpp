#include "input/decompress.h"

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>

#ifdef TAVO_HAVE_ISAL
#include <isa-l/igzip_lib.h>
#endif

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

namespace {

const unsigned char* bytesOf(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

bool startsWith(std::string_view s, std::initializer_list<unsigned char> magic) {
  return s.size() >= magic.size() && std::equal(magic.begin(), magic.end(), bytesOf(s));
}

bool isGzip(std::string_view s) { return startsWith(s, {0x1f, 0x8b}); }
bool isXz(std::string_view s) { return startsWith(s, {0xfd, '7', 'z', 'X', 'Z', 0x00}); }
// "BZh" and the block size; a whole file also has the magic number of its
// first block (or of the end of an empty stream) after it.
bool isBzip2Stream(std::string_view s) {
  return s.size() >= 4 && startsWith(s, {'B', 'Z', 'h'}) && s[3] >= '1' && s[3] <= '9';
}
bool isBzip2File(std::string_view s) {
  return isBzip2Stream(s) && s.size() >= 10 &&
         (startsWith(s.substr(4), {0x31, 0x41, 0x59, 0x26, 0x53, 0x59}) ||
          startsWith(s.substr(4), {0x17, 0x72, 0x45, 0x38, 0x50, 0x90}));
}
// A frame, or a skippable frame (magic 0x184D2A50 to 0x184D2A5F).
bool isZstd(std::string_view s) {
  return startsWith(s, {0x28, 0xb5, 0x2f, 0xfd}) ||
         (s.size() >= 4 && (bytesOf(s)[0] & 0xf0) == 0x50 && startsWith(s.substr(1), {0x2a, 0x4d, 0x18}));
}
bool isZip(std::string_view s) {
  return startsWith(s, {'P', 'K', 3, 4}) || startsWith(s, {'P', 'K', 5, 6}) ||
         startsWith(s, {'P', 'K', 7, 8});
}

constexpr char kTruncated[] = "the compressed data ends early (the file is truncated)";
constexpr char kTrailing[] = "the file holds other data after the compressed data";
constexpr char kNoMemory[] = "there is not enough memory to decompress it";

std::string corrupt(const std::string& detail) {
  return "the compressed data is corrupt" + (detail.empty() ? std::string() : " (" + detail + ")");
}

class FailedSource : public ByteSource {
 public:
  FailedSource(std::string name, std::string reason)
      : ByteSource(std::move(name)), reason_(std::move(reason)) {}

 protected:
  std::size_t readSome(char*, std::size_t) override { return fail(reason_); }

 private:
  std::string reason_;
};

// The frame of every decoder: buffered compressed input, streams of one
// kind in a row, zero padding after the last where the format has it, and
// the refusal of anything else after the data.
class Decoder : public ByteSource {
 public:
  explicit Decoder(std::unique_ptr<ByteSource> in)
      : ByteSource(in->name()), in_(std::move(in)), buf_(new unsigned char[kInputBytes]) {}

 protected:
  static constexpr std::size_t kInputBytes = 256u << 10;

  // One step of the stream's decoder on next()/avail() into out[0, n):
  // sets consumed, produced, and done at the end of the stream. False on
  // damage, after fail().
  virtual bool step(char* out, std::size_t n, std::size_t& consumed, std::size_t& produced,
                    bool& done) = 0;
  // Starts the decoder on a new stream; false after fail().
  virtual bool restart() = 0;
  // Whether the first bytes of what follows a stream start another stream.
  virtual bool startsStream(std::string_view bytes) const = 0;
  virtual std::size_t magicBytes() const = 0;
  // Zero bytes may follow the last stream (tape blocks; xz's stream padding).
  static bool zeroPadding() { return true; }

  const unsigned char* next() const { return buf_.get() + at_; }
  std::size_t avail() const { return end_ - at_; }

  std::size_t readSome(char* out, std::size_t n) override {
    for (;;) {
      if (!inStream_) {
        if (!have(1)) return in_->failed() ? fail(in_->reason()) : 0;
        if (zeroPadding() && *next() == 0) return zerosToTheEnd() ? 0 : fail(kTrailing);
        have(magicBytes());
        if (!startsStream(std::string_view(reinterpret_cast<const char*>(next()), avail())))
          return in_->failed() ? fail(in_->reason()) : fail(kTrailing);
        if (!restart()) return 0;
        inStream_ = true;
      }
      if (avail() == 0 && !have(1) && in_->failed()) return fail(in_->reason());
      const bool atEnd = avail() == 0;
      std::size_t consumed = 0, produced = 0;
      bool done = false;
      if (!step(out, n, consumed, produced, done)) return 0;
      at_ += consumed;
      if (done) inStream_ = false;
      if (produced > 0) return produced;
      if (done) continue;
      if (atEnd) return fail(kTruncated);
      if (consumed == 0) return fail(corrupt("the decoder makes no progress"));
    }
  }

  // The first stream starts without a look at its magic number (the caller
  // chose the decoder by it).
  bool inStream_ = true;

 private:
  // At least k unread bytes, unless the input ends first.
  bool have(std::size_t k) {
    if (avail() >= k) return true;
    if (at_ > 0) {
      std::memmove(buf_.get(), buf_.get() + at_, avail());
      end_ -= at_;
      at_ = 0;
    }
    while (end_ < k) {
      const std::size_t got = in_->read(reinterpret_cast<char*>(buf_.get()) + end_, kInputBytes - end_);
      if (got == 0) return false;
      end_ += got;
    }
    return true;
  }

  bool zerosToTheEnd() {
    do {
      if (std::any_of(next(), next() + avail(), [](unsigned char c) { return c != 0; })) return false;
      at_ = end_;
    } while (have(1));
    return !in_->failed();
  }

  std::unique_ptr<ByteSource> in_;
  std::unique_ptr<unsigned char[]> buf_;  // not zeroed: only read bytes are used
  std::size_t at_ = 0, end_ = 0;
};

class ZlibGzip : public Decoder {
 public:
  explicit ZlibGzip(std::unique_ptr<ByteSource> in) : Decoder(std::move(in)) {
    ready_ = inflateInit2(&zs_, 16 + MAX_WBITS) == Z_OK;  // the gzip wrapper only
    if (!ready_) fail("the decompressor cannot be started");
  }
  ~ZlibGzip() override {
    if (ready_) inflateEnd(&zs_);
  }

 protected:
  bool startsStream(std::string_view s) const override { return isGzip(s); }
  std::size_t magicBytes() const override { return 2; }
  bool restart() override {
    if (inflateReset(&zs_) == Z_OK) return true;
    fail("the decompressor cannot be restarted");
    return false;
  }
  bool step(char* out, std::size_t n, std::size_t& consumed, std::size_t& produced,
            bool& done) override {
    const uInt inRoom = static_cast<uInt>(std::min<std::size_t>(avail(), UINT_MAX));
    const uInt outRoom = static_cast<uInt>(std::min<std::size_t>(n, UINT_MAX));
    zs_.next_in = const_cast<Bytef*>(next());
    zs_.avail_in = inRoom;
    zs_.next_out = reinterpret_cast<Bytef*>(out);
    zs_.avail_out = outRoom;
    const int ret = inflate(&zs_, Z_NO_FLUSH);
    consumed = inRoom - zs_.avail_in;
    produced = outRoom - zs_.avail_out;
    switch (ret) {
      case Z_OK:
      case Z_BUF_ERROR:  // wants more input; the caller sees to it
        return true;
      case Z_STREAM_END:
        done = true;
        return true;
      case Z_MEM_ERROR:
        fail(kNoMemory);
        return false;
      default:  // Z_DATA_ERROR, Z_NEED_DICT, Z_STREAM_ERROR
        fail(corrupt(zs_.msg ? zs_.msg : ""));
        return false;
    }
  }

 private:
  z_stream zs_{};
  bool ready_ = false;
};

#ifdef TAVO_HAVE_ISAL
// A gzip member's header (RFC 1952) read in pieces of any size, checked as
// zlib checks it: the magic number, the method, no reserved flag bits, and
// the header's CRC where it has one.
class GzipHeader {
 public:
  void reset() { *this = GzipHeader(); }
  bool done() const { return part_ == Part::Done; }
  // Takes header bytes from in[0, n) (all of them unless the header ends
  // there) and sets used. Returns the fault of a damaged header, or null.
  const char* read(const unsigned char* in, std::size_t n, std::size_t& used) {
    const unsigned char* const start = in;
    const unsigned char* const end = in + n;
    while (part_ != Part::Done) {
      const unsigned char* const from = in;
      bool whole = false;
      switch (part_) {
        case Part::Fixed: whole = collect(in, end, kFixedBytes); break;
        case Part::ExtraLength:
        case Part::Check: whole = collect(in, end, 2); break;
        case Part::Extra: {
          const std::size_t take = std::min<std::size_t>(extraLeft_, end - in);
          in += take;
          extraLeft_ -= take;
          whole = extraLeft_ == 0;
          break;
        }
        case Part::Name:
        case Part::Comment: {  // zero-terminated
          const void* zero = std::memchr(in, 0, end - in);
          in = zero ? static_cast<const unsigned char*>(zero) + 1 : end;
          whole = zero != nullptr;
          break;
        }
        case Part::Done: break;
      }
      if (part_ != Part::Check) crc_ = crc32(crc_, from, static_cast<uInt>(in - from));
      if (!whole) break;  // the rest comes with the next bytes
      if (part_ == Part::Fixed) {
        if (bytes_[0] != 0x1f || bytes_[1] != 0x8b) return "incorrect header check";
        if (bytes_[2] != 8) return "unknown compression method";
        if (bytes_[3] & 0xe0) return "unknown header flags set";
        flags_ = bytes_[3];
      } else if (part_ == Part::ExtraLength) {
        extraLeft_ = bytes_[0] | std::size_t{bytes_[1]} << 8;
      } else if (part_ == Part::Check) {
        if ((crc_ & 0xffff) != (bytes_[0] | unsigned{bytes_[1]} << 8)) return "header crc mismatch";
      }
      collected_ = 0;
      advance();
    }
    used = static_cast<std::size_t>(in - start);
    return nullptr;
  }

 private:
  static constexpr std::size_t kFixedBytes = 10;
  static constexpr unsigned char kHcrc = 0x02, kExtra = 0x04, kName = 0x08, kComment = 0x10;
  // The parts in their order; those whose flag is clear are left out.
  enum class Part { Fixed, ExtraLength, Extra, Name, Comment, Check, Done };

  // Gathers the k bytes of a fixed-size part in bytes_; true once it has them.
  bool collect(const unsigned char*& in, const unsigned char* end, std::size_t k) {
    const std::size_t take = std::min<std::size_t>(k - collected_, end - in);
    std::memcpy(bytes_ + collected_, in, take);
    collected_ += take;
    in += take;
    return collected_ == k;
  }
  // To the next part that the header's flags say it has.
  void advance() {
    // The flag of each part, in Part's order (0: always there).
    static constexpr unsigned char kFlagOf[] = {0, kExtra, kExtra, kName, kComment, kHcrc, 0};
    do part_ = static_cast<Part>(static_cast<int>(part_) + 1);
    while (part_ != Part::Done && !(flags_ & kFlagOf[static_cast<int>(part_)]));
  }

  Part part_ = Part::Fixed;
  unsigned char flags_ = 0;
  unsigned char bytes_[kFixedBytes] = {};  // of the part being gathered
  std::size_t collected_ = 0;
  std::size_t extraLeft_ = 0;
  uLong crc_ = 0;  // of the header so far (crc32's start value)
};

// ISA-L inflates the deflate data and checks the trailer; the header is read
// above. (isal_inflate's own reading of a gzip header keeps the header's
// flags only for the call that read them: when the header comes in more
// than one piece, the next call takes whatever its stack holds for the
// flags, and may skip deflate data as a comment or read two bytes of it as
// a header CRC. A header CRC is wrong there even with the right flags.)
class IsalGzip : public Decoder {
 public:
  explicit IsalGzip(std::unique_ptr<ByteSource> in)
      : Decoder(std::move(in)), state_(new inflate_state) {  // set up by isal_inflate_init
    isal_inflate_init(state_.get());
    state_->crc_flag = ISAL_GZIP_NO_HDR_VER;
  }

 protected:
  bool startsStream(std::string_view s) const override { return isGzip(s); }
  std::size_t magicBytes() const override { return 2; }
  bool restart() override {
    isal_inflate_reset(state_.get());
    state_->crc_flag = ISAL_GZIP_NO_HDR_VER;
    header_.reset();
    return true;
  }
  bool step(char* out, std::size_t n, std::size_t& consumed, std::size_t& produced,
            bool& done) override {
    std::size_t headerBytes = 0;
    if (!header_.done()) {
      if (const char* fault = header_.read(next(), avail(), headerBytes)) {
        fail(corrupt(fault));
        return false;
      }
      if (!header_.done()) {
        consumed = headerBytes;
        return true;
      }
    }
    const std::size_t left = avail() - headerBytes;
    const std::uint32_t inRoom = static_cast<std::uint32_t>(std::min<std::size_t>(left, UINT32_MAX));
    const std::uint32_t outRoom = static_cast<std::uint32_t>(std::min<std::size_t>(n, UINT32_MAX));
    state_->next_in = const_cast<std::uint8_t*>(next() + headerBytes);
    state_->avail_in = inRoom;
    state_->next_out = reinterpret_cast<std::uint8_t*>(out);
    state_->avail_out = outRoom;
    const int ret = isal_inflate(state_.get());
    consumed = headerBytes + (inRoom - state_->avail_in);
    produced = outRoom - state_->avail_out;
    if (ret < 0 || ret == ISAL_NEED_DICT) {
      fail(corrupt(ret == ISAL_INVALID_BLOCK        ? "invalid block"
                   : ret == ISAL_INVALID_SYMBOL     ? "invalid code"
                   : ret == ISAL_INVALID_LOOKBACK   ? "invalid distance"
                   : ret == ISAL_INCORRECT_CHECKSUM ? "incorrect data check"
                                                    : ""));
      return false;
    }
    done = state_->block_state == ISAL_BLOCK_FINISH;
    return true;
  }

 private:
  std::unique_ptr<inflate_state> state_;
  GzipHeader header_;
};
#endif

class XzDecoder : public Decoder {
 public:
  explicit XzDecoder(std::unique_ptr<ByteSource> in) : Decoder(std::move(in)) { restart(); }
  ~XzDecoder() override { lzma_end(&zs_); }

 protected:
  bool startsStream(std::string_view s) const override { return isXz(s); }
  std::size_t magicBytes() const override { return 6; }
  bool restart() override {
    // No memory limit: a template may be as large as the machine allows.
    const lzma_ret ret = lzma_stream_decoder(&zs_, UINT64_MAX, 0);
    if (ret == LZMA_OK) return true;
    fail(ret == LZMA_MEM_ERROR ? kNoMemory : "the decompressor cannot be started");
    return false;
  }
  bool step(char* out, std::size_t n, std::size_t& consumed, std::size_t& produced,
            bool& done) override {
    zs_.next_in = next();
    zs_.avail_in = avail();
    zs_.next_out = reinterpret_cast<std::uint8_t*>(out);
    zs_.avail_out = n;
    // At the end of the input, LZMA_FINISH makes a cut stream an error.
    const lzma_ret ret = lzma_code(&zs_, avail() == 0 ? LZMA_FINISH : LZMA_RUN);
    consumed = avail() - zs_.avail_in;
    produced = n - zs_.avail_out;
    switch (ret) {
      case LZMA_OK:
        return true;
      case LZMA_STREAM_END:
        done = true;
        return true;
      case LZMA_BUF_ERROR:  // no progress: the input ended inside the stream
        fail(kTruncated);
        return false;
      case LZMA_MEM_ERROR:
        fail(kNoMemory);
        return false;
      case LZMA_FORMAT_ERROR:
        fail(corrupt("not an xz stream"));
        return false;
      case LZMA_OPTIONS_ERROR:
        fail(corrupt("unsupported options"));
        return false;
      case LZMA_DATA_ERROR:
        fail(corrupt("xz data error"));
        return false;
      default:
        fail(corrupt(""));
        return false;
    }
  }

 private:
  lzma_stream zs_ = LZMA_STREAM_INIT;
};

class Bzip2Decoder : public Decoder {
 public:
  explicit Bzip2Decoder(std::unique_ptr<ByteSource> in) : Decoder(std::move(in)) { restart(); }
  ~Bzip2Decoder() override { stop(); }

 protected:
  bool startsStream(std::string_view s) const override { return isBzip2Stream(s); }
  std::size_t magicBytes() const override { return 4; }
  bool restart() override {
    stop();
    const int ret = BZ2_bzDecompressInit(&zs_, 0, 0);
    ready_ = ret == BZ_OK;
    if (!ready_) fail(ret == BZ_MEM_ERROR ? kNoMemory : "the decompressor cannot be started");
    return ready_;
  }
  bool step(char* out, std::size_t n, std::size_t& consumed, std::size_t& produced,
            bool& done) override {
    const unsigned inRoom = static_cast<unsigned>(std::min<std::size_t>(avail(), UINT_MAX));
    const unsigned outRoom = static_cast<unsigned>(std::min<std::size_t>(n, UINT_MAX));
    zs_.next_in = const_cast<char*>(reinterpret_cast<const char*>(next()));
    zs_.avail_in = inRoom;
    zs_.next_out = out;
    zs_.avail_out = outRoom;
    const int ret = BZ2_bzDecompress(&zs_);
    consumed = inRoom - zs_.avail_in;
    produced = outRoom - zs_.avail_out;
    switch (ret) {
      case BZ_OK:
        return true;
      case BZ_STREAM_END:
        done = true;
        return true;
      case BZ_MEM_ERROR:
        fail(kNoMemory);
        return false;
      case BZ_DATA_ERROR_MAGIC:
        fail(corrupt("not a bzip2 stream"));
        return false;
      default:  // BZ_DATA_ERROR and the like
        fail(corrupt("bzip2 data error"));
        return false;
    }
  }

 private:
  void stop() {
    if (ready_) BZ2_bzDecompressEnd(&zs_);
    ready_ = false;
    zs_ = bz_stream{};
  }
  bz_stream zs_{};
  bool ready_ = false;
};

class ZstdDecoder : public Decoder {
 public:
  explicit ZstdDecoder(std::unique_ptr<ByteSource> in)
      : Decoder(std::move(in)), ctx_(ZSTD_createDCtx()) {
    if (!ctx_) fail(kNoMemory);
  }
  ~ZstdDecoder() override { ZSTD_freeDCtx(ctx_); }

 protected:
  bool startsStream(std::string_view s) const override { return isZstd(s); }
  std::size_t magicBytes() const override { return 4; }
  bool restart() override {
    ZSTD_DCtx_reset(ctx_, ZSTD_reset_session_only);
    return true;
  }
  bool step(char* out, std::size_t n, std::size_t& consumed, std::size_t& produced,
            bool& done) override {
    ZSTD_inBuffer in{next(), avail(), 0};
    ZSTD_outBuffer o{out, n, 0};
    const std::size_t ret = ZSTD_decompressStream(ctx_, &o, &in);
    consumed = in.pos;
    produced = o.pos;
    if (ZSTD_isError(ret)) {
      fail(ZSTD_getErrorCode(ret) == ZSTD_error_memory_allocation
               ? std::string(kNoMemory)
               : corrupt(ZSTD_getErrorName(ret)));
      return false;
    }
    done = ret == 0;  // the frame is decoded and flushed
    return true;
  }

 private:
  ZSTD_DCtx* ctx_;
};

}  // namespace

Compression compressionOf(std::string_view s) {
  if (isGzip(s)) return Compression::Gzip;
  if (isXz(s)) return Compression::Xz;
  if (isBzip2File(s)) return Compression::Bzip2;
  if (isZstd(s)) return Compression::Zstd;
  if (isZip(s)) return Compression::Zip;
  return Compression::None;
}

const char* compressionName(Compression kind) {
  switch (kind) {
    case Compression::Gzip: return "gzip";
    case Compression::Xz: return "xz";
    case Compression::Bzip2: return "bzip2";
    case Compression::Zstd: return "zstd";
    case Compression::Zip: return "zip";
    case Compression::None: break;
  }
  return "";
}

bool haveFastGzip() {
#ifdef TAVO_HAVE_ISAL
  return true;
#else
  return false;
#endif
}

std::unique_ptr<ByteSource> decoderFor(Compression kind, std::unique_ptr<ByteSource> compressed,
                                       GzipInflater inflater) {
  switch (kind) {
    case Compression::Gzip:
#ifdef TAVO_HAVE_ISAL
      if (inflater == GzipInflater::Best) return std::make_unique<IsalGzip>(std::move(compressed));
#endif
      (void)inflater;
      return std::make_unique<ZlibGzip>(std::move(compressed));
    case Compression::Xz: return std::make_unique<XzDecoder>(std::move(compressed));
    case Compression::Bzip2: return std::make_unique<Bzip2Decoder>(std::move(compressed));
    case Compression::Zstd: return std::make_unique<ZstdDecoder>(std::move(compressed));
    case Compression::Zip:
    case Compression::None: break;
  }
  return std::make_unique<FailedSource>(compressed->name(), "it is not compressed data");
}

std::unique_ptr<ByteSource> openDecompressed(std::unique_ptr<ByteSource> raw, Compression& kind,
                                             GzipInflater inflater) {
  std::string first;
  readUpTo(*raw, kMagicBytes, first);
  kind = compressionOf(first);
  if (kind == Compression::None) return prefixedSource(std::move(first), std::move(raw));
  const std::string name = raw->name();
  if (kind == Compression::Zip)
    return std::make_unique<FailedSource>(name, "it is a zip archive; unpack it first");
  std::unique_ptr<ByteSource> decoded =
      decoderFor(kind, prefixedSource(std::move(first), std::move(raw)), inflater);
  std::string head;
  readUpTo(*decoded, kMagicBytes, head);
  const Compression inner = compressionOf(head);
  if (inner != Compression::None)
    return std::make_unique<FailedSource>(name, std::string("it is compressed twice (") +
                                                    compressionName(inner) + " inside " +
                                                    compressionName(kind) + ")");
  return prefixedSource(std::move(head), std::move(decoded));
}
