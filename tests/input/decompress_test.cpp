// The streaming decompressors: every format gives the bytes it holds, in
// pieces of any size; damage, zip archives and data compressed twice are
// refused; and templates read through them as the plain file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "input/byte_source.h"
#include "input/decompress.h"
#include "pipeline/run_procedure.h"
#include "input/template_reader.h"
#include "tests/support/compressors.h"
#include "tests/support/fake_dialog.h"
#include "tests/support/test_files.h"

namespace {

using testfiles::slurp;
using testfiles::spit;

// Reads to the end in pieces of at most the given size. A read of 0 means the end or a failure
// alike, so callers ask failed() afterwards.
std::string drain(ByteSource& source, std::size_t piece) {
  std::string out, buf(piece, '\0');
  while (const std::size_t got = source.read(buf.data(), piece)) out.append(buf, 0, got);
  return out;
}

// Text that compresses poorly enough to span many input buffers.
std::string noisyText(std::size_t size) {
  std::string text = ">noisy\n";
  // A xorshift generator with a fixed start, so the same size gives the same text each time. The
  // header line counts towards the size: noisyText(40000) is 7 + 39993 characters. One of the ten
  // characters drawn from is a line feed, so the lines have uneven lengths.
  unsigned x = 2463534242u;
  while (text.size() < size) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    text += "ACGTacgtN\n"[x % 10];
  }
  return text;
}

// Each format, with both gzip inflaters.
struct Way {
  Compression kind;
  GzipInflater inflater;
  std::string name() const {
    return std::string(compressionName(kind)) +
           (kind == Compression::Gzip && inflater == GzipInflater::Zlib ? " (zlib)" : "");
  }
};
std::vector<Way> allWays() {
  std::vector<Way> ways;
  for (Compression kind : compressors::kAll) ways.push_back({kind, GzipInflater::Best});
  ways.push_back({Compression::Gzip, GzipInflater::Zlib});
  return ways;
}

std::unique_ptr<ByteSource> open(const std::string& bytes, const Way& way, Compression& kind) {
  return openDecompressed(memorySource(bytes, "t.dat"), kind, way.inflater);
}

TEST(Decompress, EveryFormatGivesTheBytesInPiecesOfAnySize) {
  const std::string lambda = slurp(std::string(TAVO_EXAMPLES_DIR) + "/lambda.fa");
  const std::string texts[] = {"", "ACGT\n", std::string(70000, '\0'), lambda, noisyText(3u << 20)};
  for (const Way& way : allWays()) {
    for (const std::string& text : texts) {
      const std::string packed = compressors::compress(way.kind, text);
      for (std::size_t piece : {std::size_t{1}, std::size_t{4093}, std::size_t{1} << 20}) {
        // The 3 MiB text would take over three million reads of one byte; the texts of up to
        // 100000 bytes still go through it.
        if (piece == 1 && text.size() > 100000) continue;
        SCOPED_TRACE(way.name() + ", " + std::to_string(text.size()) + " bytes in pieces of " +
                     std::to_string(piece));
        Compression kind = Compression::None;
        const auto source = open(packed, way, kind);
        EXPECT_EQ(kind, way.kind);
        EXPECT_TRUE(drain(*source, piece) == text);
        EXPECT_FALSE(source->failed()) << source->message();
      }
    }
  }
  // Plain bytes come through unchanged, also ones shorter than a magic number.
  for (const std::string text : {"", "\x1f", "BZh9", "PK", ">a\nACGT\n"}) {
    // kind starts as Gzip, so None has to be written by the call. \x1f, BZh9 and PK are only the
    // beginnings of signatures; such bytes must still reach the reader and not be lost in the look
    // at the first bytes.
    Compression kind = Compression::Gzip;
    const auto source = openDecompressed(memorySource(text, "p"), kind);
    EXPECT_EQ(kind, Compression::None);
    EXPECT_EQ(drain(*source, 3), text);
  }
}

TEST(Decompress, StreamsInARowAndZeroPaddingAreOneText) {
  // a ends in the middle of a line, so anything put in where the streams meet would show in the
  // text.
  const std::string a = ">two streams\nACGTACGT\nacg", b = noisyText(300000);
  for (const Way& way : allWays()) {
    SCOPED_TRACE(way.name());
    const auto z = [&](const std::string& t) { return compressors::compress(way.kind, t); };
    // The second input has a stream of an empty text between the two, which must not be taken for
    // the end, and 512 zero bytes after the last, which must add nothing to the text.
    for (const std::string& packed : {z(a) + z(b), z(a) + z("") + z(b) + std::string(512, '\0')}) {
      Compression kind;
      const auto source = open(packed, way, kind);
      EXPECT_TRUE(drain(*source, 65536) == a + b);
      EXPECT_FALSE(source->failed()) << source->message();
    }
  }
}

TEST(Decompress, DamageIsRefusedWithTheReason) {
  const std::string text = noisyText(40000);
  for (const Way& way : allWays()) {
    const std::string good = compressors::compress(way.kind, text);
    // One bit changes in the middle, far behind the signature, so the format is still recognized
    // and the damage shows up only while decoding.
    std::string flipped = good;
    flipped[good.size() / 2] ^= 0x10;
    // The bytes compressionOf needs to tell the format.
    const std::size_t magic = way.kind == Compression::Gzip ? 2
                              : way.kind == Compression::Xz ? 6
                              : way.kind == Compression::Bzip2 ? 10
                                                               : 4;
    // magic is the shortest start that still names the format; a shorter one would pass as plain
    // text, as BZh9 does above. The second stream lacks its last 9 bytes, so a good first stream
    // must not hide the loss after it. ACGT and x are neither a new stream nor padding.
    struct Case {
      const char* what;
      std::string bytes;
      const char* reason;
    } cases[] = {
        {"magic number only", good.substr(0, magic), "truncated"},
        {"cut in the middle", good.substr(0, good.size() / 2), "truncated"},
        {"one byte short", good.substr(0, good.size() - 1), "truncated"},
        {"second stream cut", good + good.substr(0, good.size() - 9), "truncated"},
        {"a byte changed", flipped, "corrupt"},
        {"other data after it", good + "ACGT", "other data"},
        {"other data after zero padding", good + std::string(8, '\0') + "x", "other data"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(way.name() + ": " + c.what);
      Compression kind;
      const auto source = open(c.bytes, way, kind);
      // The text is dropped: pieces decoded before the damage may already have been handed out,
      // and only the final state counts here.
      drain(*source, 8192);
      EXPECT_TRUE(source->failed());
      EXPECT_NE(source->reason().find(c.reason), std::string::npos) << source->reason();
      EXPECT_EQ(source->message().rfind("t.dat: ", 0), 0u) << source->message();
    }
  }
}

// Compressed bytes handed over in pieces of 1 to `most` bytes, as a pipe
// gives them when the writer is slow.
class TricklingSource : public ByteSource {
 public:
  // Keeps a view and not a copy, so the bytes must outlive the source.
  TricklingSource(std::string_view bytes, std::size_t most, unsigned seed)
      : ByteSource("pipe"), bytes_(bytes), most_(most), rng_(seed) {}

 protected:
  std::size_t readSome(char* buf, std::size_t n) override {
    // The least of the room offered, the bytes left and a random size from 1 to most_. As the
    // random size is at least 1, a read with room returns 0 only when the bytes have run out,
    // which ends the input.
    n = std::min({n, bytes_.size(), std::uniform_int_distribution<std::size_t>(1, most_)(rng_)});
    std::memcpy(buf, bytes_.data(), n);
    bytes_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view bytes_;
  std::size_t most_;
  std::mt19937 rng_;
};

// Whatever the pieces the input comes in and the room each read offers,
// the inflater keeps the history its back-references reach into.
TEST(Decompress, GzipInPiecesOfAnySizeWithReadsOfAnySize) {
  const std::string lambda = slurp(std::string(TAVO_EXAMPLES_DIR) + "/lambda.fa");
  // Long matches far back (lambda again) and near ones (the noise).
  std::string text = lambda + noisyText(200000) + lambda + lambda.substr(0, 30000);
  // With the file's name in the header, as the gzip tool writes it: the
  // header then ends past the first bytes read to tell the format.
  std::string packed = compressors::gzip(text, 9);
  // Bit 0x08 of the flag byte announces a file name, which follows the fixed 10 bytes. The
  // explicit length of 10 keeps the zero that ends the 9 characters of the name, so the header
  // grows to 20 bytes.
  packed[3] |= 0x08;
  packed.insert(10, std::string("lambda.fa\0", 10));
  for (GzipInflater inflater : {GzipInflater::Best, GzipInflater::Zlib}) {
    for (unsigned seed = 1; seed <= 60; ++seed) {
      SCOPED_TRACE(std::string(inflater == GzipInflater::Best ? "best" : "zlib") + ", seed " +
                   std::to_string(seed));
      // The reads draw from a generator of their own, apart from the source's, yet both follow
      // from the seed, so the seed in a failure message is enough to repeat the run.
      std::mt19937 rng(seed * 7919u);
      // Small input pieces with small reads, then with reads of up to
      // several times the history.
      const std::size_t inMost = seed % 3 == 0 ? 16 : seed % 3 == 1 ? 700 : 9000;
      // The remainders by 3 and by 2 together give all six pairs of sizes, ten times each over the
      // 60 seeds: seed 3 has pieces up to 16 with reads up to 300, seed 6 the same pieces with
      // reads up to 200000.
      const std::size_t outMost = seed % 2 ? 300 : 200000;
      Compression kind;
      const auto source = openDecompressed(
          std::make_unique<TricklingSource>(packed, inMost, seed), kind, inflater);
      std::string out, buf(outMost, '\0');
      while (const std::size_t got = source->read(
                 buf.data(), std::uniform_int_distribution<std::size_t>(1, outMost)(rng)))
        out.append(buf, 0, got);
      ASSERT_FALSE(source->failed()) << source->message();
      ASSERT_TRUE(out == text) << out.size() << " of " << text.size() << " bytes";
    }
  }
}

// Bytes handed over in two pieces, cut after the first `cut` bytes (0: whole).
class CutSource : public ByteSource {
 public:
  CutSource(std::string_view bytes, std::size_t cut)
      : ByteSource("cut"), bytes_(bytes), cut_(cut) {}

 protected:
  // Stops at the cut and sets no limit after it: with a cut of 12 and room for 10, the pieces are
  // 10, 2 and then 10 again, as cut_ falls from 12 to 2 to 0.
  std::size_t readSome(char* buf, std::size_t n) override {
    n = std::min(n, bytes_.size());
    if (cut_ > 0) n = std::min(n, cut_);
    std::memcpy(buf, bytes_.data(), n);
    bytes_.remove_prefix(n);
    cut_ = cut_ > n ? cut_ - n : 0;
    return n;
  }

 private:
  std::string_view bytes_;
  std::size_t cut_;
};

// A header cut anywhere is read whole by both inflaters, whichever optional
// fields it has. (A header left to ISA-L loses its flags between calls, and
// its CRC check at any cut.)
TEST(Decompress, GzipHeaderCutAnywhereIsReadWhole) {
  const std::string text = slurp(std::string(TAVO_EXAMPLES_DIR) + "/lambda.fa");
  unsigned char name[] = "lambda.fa", comment[] = "phage lambda, whole genome";
  unsigned char extra[] = {'A', 'P', 4, 0, 't', 'a', 'v', 'o'};  // one subfield
  struct Header {
    const char* what;
    bool name, comment, hcrc;
    int extraLength;  // -1: no extra field
  } headers[] = {
      {"a name", true, false, false, -1},
      {"a name and a comment", true, true, false, -1},
      {"a header CRC", false, false, true, -1},
      {"an empty extra field", false, false, false, 0},
      {"every field", true, true, true, sizeof extra},
  };
  for (const Header& h : headers) {
    // zlib writes what these fields say into the header. An extra pointer that is set with length
    // 0 still gives the field, with just its two length bytes, while a null pointer leaves it out.
    gz_header fields{};
    fields.name = h.name ? name : nullptr;
    fields.comment = h.comment ? comment : nullptr;
    fields.hcrc = h.hcrc;
    fields.extra = h.extraLength >= 0 ? extra : nullptr;
    fields.extra_len = h.extraLength >= 0 ? h.extraLength : 0;
    const std::string packed = compressors::gzip(text, 6, &fields);
    // 10 fixed bytes, then the optional fields; sizeof counts the zero that ends each text, which
    // the header holds too. With every field that is 10 + (2 + 8) + 10 + 27 + 2 = 59.
    const std::size_t headerSize = 10 + (fields.extra ? 2 + fields.extra_len : 0) +
                                   (h.name ? sizeof name : 0) + (h.comment ? sizeof comment : 0) +
                                   (h.hcrc ? 2 : 0);
    for (GzipInflater inflater : {GzipInflater::Best, GzipInflater::Zlib}) {
      for (std::size_t cut = 1; cut <= headerSize + 3; ++cut) {
        SCOPED_TRACE(std::string(h.what) + (inflater == GzipInflater::Best ? ", best" : ", zlib") +
                     ", cut after " + std::to_string(cut) + " of " + std::to_string(headerSize) +
                     " header bytes");
        // The decoder is made directly for gzip. openDecompressed reads the first bytes to tell
        // the format, so the cut might not reach the decoder where it was made.
        const auto source =
            decoderFor(Compression::Gzip, std::make_unique<CutSource>(packed, cut), inflater);
        EXPECT_TRUE(drain(*source, 70000) == text);
        EXPECT_FALSE(source->failed()) << source->message();
      }
    }
  }
  // A damaged header is refused by both inflaters for the same reason.
  gz_header fields{};
  fields.name = name;
  fields.hcrc = 1;
  const std::string good = compressors::gzip(text, 6, &fields);
  // The mask is applied by exclusive or: byte 2, the method, turns from 8 into 7; byte 3 gains a
  // reserved flag bit; byte 12 turns the m of the name into an l, which only the header's CRC can
  // show.
  struct Damage {
    std::size_t at;
    unsigned char mask;
    const char* reason;
  } damages[] = {
      {2, 0x0f, "unknown compression method"},
      {3, 0x20, "unknown header flags set"},
      {12, 0x01, "header crc mismatch"},  // in the name
  };
  for (const Damage& d : damages) {
    std::string bad = good;
    bad[d.at] ^= d.mask;
    for (GzipInflater inflater : {GzipInflater::Best, GzipInflater::Zlib}) {
      // 0 hands the header over whole, and 11 cuts it after the first letter of the name, before
      // the letter changed at 12.
      for (std::size_t cut : {std::size_t{0}, std::size_t{11}}) {
        SCOPED_TRACE(std::string(d.reason) +
                     (inflater == GzipInflater::Best ? ", best" : ", zlib") + ", cut after " +
                     std::to_string(cut));
        const auto source =
            decoderFor(Compression::Gzip, std::make_unique<CutSource>(bad, cut), inflater);
        drain(*source, 4096);
        EXPECT_EQ(source->reason(),
                  std::string("the compressed data is corrupt (") + d.reason + ")");
      }
    }
  }
}

// A source that fails after its first bytes, as a disk does.
class FailingSource : public ByteSource {
 public:
  explicit FailingSource(std::string bytes) : ByteSource("disk.gz"), bytes_(std::move(bytes)) {}

 protected:
  std::size_t readSome(char* buf, std::size_t n) override {
    // Fails where another source would report its end, so the reader can tell the missing rest
    // from a file that is merely short.
    if (bytes_.empty()) return fail("reading failed (Input/output error)");
    n = std::min(n, bytes_.size());
    std::memcpy(buf, bytes_.data(), n);
    bytes_.erase(0, n);
    return n;
  }

 private:
  std::string bytes_;
};

TEST(Decompress, AFailingFileIsReportedAsItselfNotAsDamage) {
  const std::string text = noisyText(200000);
  for (const Way& way : allWays()) {
    SCOPED_TRACE(way.name());
    const std::string packed = compressors::compress(way.kind, text);
    Compression kind;
    // Only half of the packed bytes arrive, which alone would be called truncated. The source's
    // own failure must win, with the source's name and wording.
    const auto source = openDecompressed(
        std::make_unique<FailingSource>(packed.substr(0, packed.size() / 2)), kind, way.inflater);
    drain(*source, 4096);
    EXPECT_EQ(source->message(), "disk.gz: reading failed (Input/output error)");
  }
  // And a plain file that cannot be read.
  const int fd = ::open("/", O_RDONLY | O_DIRECTORY);
  // A folder can be opened for reading, but read() on it fails, which gives a real failing
  // descriptor without a broken disk.
  ASSERT_GE(fd, 0);
  const auto folder = fileSource(fd, "/");
  char c;
  EXPECT_EQ(folder->read(&c, 1), 0u);
  EXPECT_NE(folder->reason().find("reading failed"), std::string::npos) << folder->reason();
  ::close(fd);
}

// The streaming layer has no limit of its own: 2.25 GiB of zeros from
// small frames and members, counted as they pass.
TEST(Decompress, NoLimitOnTheTotal) {
  // 64 MiB, packed once and repeated 36 times: 36 * 2^26 = 2415919104 bytes, past 2^31, so a
  // signed 32-bit count could not hold the total.
  const std::string zeros(64u << 20, '\0');
  for (Compression kind : {Compression::Zstd, Compression::Gzip}) {
    SCOPED_TRACE(compressionName(kind));
    const std::string one = compressors::compress(kind, zeros);
    std::string packed;
    for (int i = 0; i < 36; ++i) packed += one;
    const auto source = decoderFor(kind, memorySource(packed, "zeros"));
    std::string buf(1u << 20, '\x01');
    const std::string none(buf.size(), '\0');
    std::uint64_t total = 0;
    bool allZero = true;
    while (const std::size_t got = source->read(buf.data(), buf.size())) {
      total += got;
      allZero = allZero && std::memcmp(buf.data(), none.data(), got) == 0;
    }
    EXPECT_FALSE(source->failed()) << source->message();
    EXPECT_EQ(total, 36ull << 26);
    EXPECT_TRUE(allZero);
  }
}

class CompressedTemplate : public testfiles::ScratchDir {
 protected:
  std::string write(const std::string& name, const std::string& bytes) {
    spit(dir / name, bytes);
    return (dir / name).string();
  }
};

TEST_F(CompressedTemplate, EachFormatReadsAsThePlainFile) {
  const std::string lambda = slurp(std::string(TAVO_EXAMPLES_DIR) + "/lambda.fa");
  const std::string texts[] = {">seq1\r\nACGT\r\nacgt\r\n", "1 acgtacgtac\r\n11 ggttaa\r\n", "",
                               lambda};
  for (Compression kind : compressors::kAll) {
    for (const std::string& text : texts) {
      SCOPED_TRACE(std::string(compressionName(kind)) + ", " + std::to_string(text.size()));
      TemplateRecord plain, packed;
      std::string e1, e2;
      ASSERT_TRUE(readTemplate(write("plain.fa", text), plain, e1)) << e1;
      // A name that says another format: the first bytes decide.
      ASSERT_TRUE(readTemplate(write("t.fa.gz", compressors::compress(kind, text)), packed, e2)) << e2;
      EXPECT_EQ(packed.name, plain.name);
      EXPECT_TRUE(packed.sequence == plain.sequence);
      EXPECT_EQ(packed.length, plain.length);
    }
  }
  // A large one read with a pool is cleaned in chunks: the same record.
  const std::string big = noisyText(9u << 20);
  // Only the packed file is read with the pool, so equal records show that neither the packing nor
  // the splitting of the work changes the result.
  ThreadTasks pool(4);
  TemplateRecord plain, packed;
  std::string e1, e2;
  ASSERT_TRUE(readTemplate(write("big", big), plain, e1)) << e1;
  ASSERT_TRUE(readTemplate(write("big.zst", compressors::zstd(big)), packed, e2, &pool)) << e2;
  EXPECT_TRUE(packed.sequence == plain.sequence);
  EXPECT_EQ(packed.name, plain.name);
}

TEST_F(CompressedTemplate, ZipArchivesAndDataCompressedTwiceAreRefused) {
  using compressors::compress;
  const std::string text = ">a\nACGTACGT\n";
  // A zip archive as zip(1) writes it starts with a local file header.
  const std::string zip = std::string("PK\x03\x04\x14\x00\x00\x00\x08\x00", 10) + "rest of it";
  // Unpacked data that itself starts like a packed file is refused and not unpacked a second time;
  // the message names the inner format first. A zip archive gets its own advice only when it is
  // the outer layer.
  struct Case {
    const char* what;
    std::string bytes;
    const char* message;
  } cases[] = {
      {"zip archive", zip, "it is a zip archive; unpack it first"},
      {"gzip inside gzip", compress(Compression::Gzip, compress(Compression::Gzip, text)),
       "it is compressed twice (gzip inside gzip)"},
      {"xz inside gzip", compress(Compression::Gzip, compress(Compression::Xz, text)),
       "it is compressed twice (xz inside gzip)"},
      {"gzip inside zstd", compress(Compression::Zstd, compress(Compression::Gzip, text)),
       "it is compressed twice (gzip inside zstd)"},
      {"bzip2 inside xz", compress(Compression::Xz, compress(Compression::Bzip2, text)),
       "it is compressed twice (bzip2 inside xz)"},
      {"zip inside bzip2", compress(Compression::Bzip2, zip),
       "it is compressed twice (zip inside bzip2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = write("t.fa", c.bytes);
    TemplateRecord record;
    record.name = "untouched";
    std::string error;
    EXPECT_FALSE(readTemplate(path, record, error));
    EXPECT_EQ(error, "Cannot read template file \"" + path + "\": " + c.message + ".");
    EXPECT_EQ(record.name, "untouched");
  }
}

TEST_F(CompressedTemplate, DamagedFilesAreRefusedWithTheFileNamed) {
  const std::string text = noisyText(50000);
  for (Compression kind : compressors::kAll) {
    SCOPED_TRACE(compressionName(kind));
    const std::string good = compressors::compress(kind, text);
    // With the junk at the end the whole text unpacks correctly before the damage is met; the
    // record's sequence must stay empty all the same.
    for (const std::string& bad : {good.substr(0, good.size() - 3), good + "junk"}) {
      const std::string path = write("damaged", bad);
      TemplateRecord record;
      std::string error;
      EXPECT_FALSE(readTemplate(path, record, error));
      EXPECT_EQ(error.rfind("Cannot read template file \"" + path + "\": ", 0), 0u) << error;
      EXPECT_TRUE(record.sequence.empty());
    }
  }
}

// A run on a compressed template writes the bytes of the run on the plain one.
TEST_F(CompressedTemplate, TheResultFileIsTheSameByteForByte) {
  const std::string lambda = std::string(TAVO_EXAMPLES_DIR) + "/lambda.fa";
  std::ifstream primers(std::string(TAVO_EXAMPLES_DIR) + "/lambda-primers.txt");
  RunSettings settings;
  std::getline(primers, settings.primer1);
  std::getline(primers, settings.primer2);
  settings.templateCount = 1;
  // Each run uses the same result path and primers, so only the template file differs. The result
  // is read back before the next run replaces it.
  auto run = [&](const std::string& templatePath) {
    settings.templatePaths = {templatePath};
    settings.resultDataPath = (dir / "result.txt").string();
    settings.resultDataName = "result.txt";
    FakeDialog dialog(settings);
    StopFlag = 1;
    onStartPcr(settings, dialog);
    EXPECT_TRUE(dialog.messages.empty());
    return slurp(dir / "result.txt");
  };
  // Checked first, so that two equally empty results cannot pass as equal. The row is a product of
  // 7629 - 7130 + 1 = 500 bases.
  const std::string plain = run(lambda);
  ASSERT_NE(plain.find("\r\n1.000000\t500\t1\t1->2\t7130\t7629\t"), std::string::npos);
  for (Compression kind : compressors::kAll) {
    SCOPED_TRACE(compressionName(kind));
    EXPECT_TRUE(run(write("lambda.packed", compressors::compress(kind, slurp(lambda)))) == plain);
  }
}

}  // namespace
