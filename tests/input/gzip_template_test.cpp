// Templates compressed with gzip read exactly as the same text uncompressed.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/test_files.h"
#include "input/gzip_input.h"
#include "input/template_reader.h"

namespace fs = std::filesystem;

namespace {

// One gzip member holding `text`, as gzip(1) writes it.
std::string gzipMember(const std::string& text, int level = Z_DEFAULT_COMPRESSION) {
  z_stream zs{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer around the deflate
  // data instead of its own zlib wrapper. The checks here are EXPECT, since ASSERT can only be
  // used in a function returning void.
  EXPECT_EQ(deflateInit2(&zs, level, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // One deflate call with Z_FINISH must take the whole text, so the buffer has to hold the worst
  // case. The bound is asked for after deflateInit2 because it depends on the level and wrapper
  // set there.
  std::string out(deflateBound(&zs, text.size()) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  zs.avail_in = static_cast<uInt>(text.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  // Cuts off the unused zeros, which would otherwise stand in the file as padding after the
  // member. total_out is read before deflateEnd releases the stream.
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

using testfiles::slurp;

class GzipTemplate : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tavo-gzip-XXXXXX";
    // mkdtemp replaces the X's in place, so the template must be a writable array, not a pointer
    // to a literal.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Replaces a file of the same name. The temporary stream is destroyed at the end of its
  // statement, so the bytes are flushed and the file closed before the path is returned.
  std::string write(const std::string& name, const std::string& bytes) {
    const fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }

  fs::path dir_;
};

void expectSameRecord(const TemplateRecord& a, const TemplateRecord& b) {
  EXPECT_EQ(a.name, b.name);
  EXPECT_EQ(a.sequence, b.sequence);
  EXPECT_EQ(a.length, b.length);
}

TEST_F(GzipTemplate, ReadsLikeTheUncompressedFile) {
  const std::string lambda = slurp(fs::path(TAVO_TEST_DATA_DIR) / "lambda.fa");
  ASSERT_GT(lambda.size(), 40000u);
  struct Case {
    const char* what;
    std::string text;
  };
  // The text with a NUL gives its length, 8, explicitly: built from the literal alone it would end
  // after "ac".
  const Case cases[] = {
      {"header layout, CRLF", ">seq1\r\nACGT\r\nacgt\r\n"},
      {"bare numbered layout", "1 acgtacgtac\r\n11 ggttaa\r\n"},
      {"only a header, no line feed", ">abc"},
      {"empty file", ""},
      {"bytes above 127 and NULs", std::string("ac\x00gt\xff\x8b\x1f", 8)},
      {"whole lambda genome", lambda},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string plainPath = write("plain", c.text);
    // The name says nothing: the magic number decides.
    for (const char* name : {"t.fa.gz", "t.fa", "t"}) {
      const std::string gzPath = write(name, gzipMember(c.text, 9));
      TemplateRecord plain, packed;
      std::string e1, e2;
      ASSERT_TRUE(readTemplate(plainPath, plain, e1)) << e1;
      ASSERT_TRUE(readTemplate(gzPath, packed, e2)) << e2;
      expectSameRecord(packed, plain);
      fs::remove(gzPath);
    }
  }
}

TEST_F(GzipTemplate, ConcatenatedMembersAndZeroPaddingAreOneText) {
  // The members meet inside a sequence line, "acg" then "tt", so a reader that started a new line
  // or record at each member would be caught.
  const std::string a = ">two members\nACGTACGT\nacg";
  const std::string b = "ttNNac\n1 2\n";
  TemplateRecord whole, joined, padded;
  std::string e;
  ASSERT_TRUE(readTemplate(write("whole", a + b), whole, e)) << e;
  // What "gzip -c a b > c" writes, with different levels for each member.
  ASSERT_TRUE(readTemplate(write("ab.gz", gzipMember(a, 1) + gzipMember(b, 9)), joined, e)) << e;
  expectSameRecord(joined, whole);
  // An empty member in between changes nothing either; zero padding after the
  // last one (tape blocks) is ignored.
  const std::string padding(512, '\0');
  ASSERT_TRUE(readTemplate(write("pad.gz", gzipMember(a) + gzipMember("") + gzipMember(b) + padding),
                           padded, e))
      << e;
  expectSameRecord(padded, whole);
}

// Read in pieces on a pool (a large file), then inflated and cleaned in
// chunks: the same record as the plain text read alone.
TEST_F(GzipTemplate, LargeFileReadOnAPoolIsTheSameText) {
  std::string text = ">big\n";
  unsigned x = 12345;
  // A fixed seed gives the same text on every run, 9 MiB of it. Unsigned overflow wraps, and the
  // higher bits are used because the low ones of such a generator repeat soon. The literal has
  // nine characters, so index 9 picks its terminating NUL and the text holds NUL bytes too.
  while (text.size() < 9u << 20) {
    x = x * 1103515245u + 12345u;
    text += "acgtN\r\n7 "[(x >> 16) % 10];
  }
  ThreadTasks pool(4);
  TemplateRecord plain, packed;
  std::string e1, e2;
  ASSERT_TRUE(readTemplate(write("big", text), plain, e1)) << e1;
  // Level 0 stores the text without compressing it, so the file on disk is as large as the text
  // and not a small one that inflates to much.
  ASSERT_TRUE(readTemplate(write("big.gz", gzipMember(text, 0)), packed, e2, &pool)) << e2;
  expectSameRecord(packed, plain);
  // A damaged one is refused the same way.
  std::string cut = gzipMember(text, 0);
  // Takes the 8-byte trailer and the last 92 bytes of the deflate data.
  cut.resize(cut.size() - 100);
  TemplateRecord untouched;
  std::string e3;
  EXPECT_FALSE(readTemplate(write("cut.gz", cut), untouched, e3, &pool));
  EXPECT_NE(e3.find("cut.gz"), std::string::npos) << e3;
  EXPECT_TRUE(untouched.sequence.empty());
}

TEST_F(GzipTemplate, DamagedFilesAreRefusedWithTheFileNamed) {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += (i % 3 ? "ACGTTGCAAC" : "GGATCCTTAA");
  const std::string good = gzipMember(text);
  ASSERT_GT(good.size(), 40u);

  std::string badBlock = good;
  // The header written here has no optional fields and is 10 bytes long. The low three bits of
  // 0xff mark a final block of type 3, which deflate reserves.
  badBlock[10] = static_cast<char>(0xff);  // first byte of the deflate data: invalid block type
  std::string badCrc = good;
  // The trailer is the CRC in four bytes, then the length in four, both little-endian: size - 6 is
  // the CRC's third byte.
  badCrc[good.size() - 6] ^= 0x01;  // the stored CRC-32
  std::string badLength = good;
  // This is the length's highest byte, so the trailer claims 20000 + 16777216 bytes.
  badLength[good.size() - 1] ^= 0x01;  // the stored length
  struct Case {
    const char* what;
    std::string bytes;
    const char* reason;
  };
  const Case cases[] = {
      {"corrupt deflate data", badBlock, "corrupt"},
      {"wrong CRC", badCrc, "corrupt"},
      {"wrong length", badLength, "corrupt"},
      {"magic number only", good.substr(0, 2), "truncated"},
      {"header only", good.substr(0, 10), "truncated"},
      {"cut in the middle", good.substr(0, good.size() / 2), "truncated"},
      {"trailer missing", good.substr(0, good.size() - 8), "truncated"},
      {"one byte short", good.substr(0, good.size() - 1), "truncated"},
      {"second member cut", good + good.substr(0, 20), "truncated"},
      {"second member's header damaged", good + good.substr(0, 3) + "\xff" + good.substr(4),
       "corrupt"},
      {"garbage after the data", good + "ACGT", "other data"},
      {"garbage after padding", good + std::string(8, '\0') + "x", "other data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = write("damaged.fa.gz", c.bytes);
    TemplateRecord record;
    // A name set beforehand shows that a failed read leaves the caller's record as it was.
    record.name = "untouched";
    std::string error;
    EXPECT_FALSE(readTemplate(path, record, error));
    EXPECT_NE(error.find("\"" + path + "\""), std::string::npos) << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_EQ(record.name, "untouched");
  }
}

TEST(GzipLimit, DataReachingTheLimitIsRefusedWithoutGrowingPastIt) {
  const std::uint64_t limit = 100000;
  struct Case {
    std::size_t size;
    bool accepted;
  };
  // The limit itself is already refused: 99999 bytes pass, 100000 do not.
  for (const Case c : {Case{limit - 1, true}, Case{limit, false}, Case{limit + 1, false},
                       Case{50 * limit, false}}) {
    SCOPED_TRACE(c.size);
    const std::string text(c.size, 'A');
    // Also as several members, whose last trailer claims only a small size.
    for (const std::string& gz :
         {gzipMember(text), gzipMember(text.substr(0, c.size - 10)) + gzipMember("AAAAAAAAAA")}) {
      // With two members the last trailer says 10 whatever the total, so the limit has to hold for
      // the sum of the members.
      std::string out, what;
      EXPECT_EQ(inflateGzip(gz, limit, out, what), c.accepted) << what;
      // Capacity, not size, shows how far the buffer grew, also after a refusal has emptied it.
      EXPECT_LE(out.capacity(), limit);
      if (c.accepted) {
        EXPECT_EQ(out, text);
      } else {
        EXPECT_TRUE(out.empty());
        // The message names 2 GiB whatever limit is passed, here 100000.
        EXPECT_NE(what.find("2 GiB or larger"), std::string::npos) << what;
      }
    }
  }
}

}  // namespace
