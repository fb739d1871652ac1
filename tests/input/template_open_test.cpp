// What the opener recognises in a template file's first bytes, whichever
// way the file is read: the whole-file reading (the dialog and the plain
// command-line run), the record reader (the dialog's "each record") and
// the streamed run (--each-record, panels, tables).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "input/decompress.h"
#include "input/template_reader.h"
#include "input/template_stream.h"
#include "pipeline/batch_run.h"
#include "tests/support/compressors.h"
#include "tests/support/test_files.h"

namespace {

using testfiles::spit;

// A tar archive of one member as tar(1) writes it: a 512-byte header (name,
// mode, ..., the ustar magic at 257), the member's bytes in 512-byte blocks,
// two zero blocks.
std::string tarOf(const std::string& name, const std::string& bytes, bool gnu = false) {
  std::string header(512, '\0');
  header.replace(0, name.size(), name);
  header.replace(100, 7, "0000644");
  char size[12];
  std::snprintf(size, sizeof size, "%011o", static_cast<unsigned>(bytes.size()));
  header.replace(124, 11, size);
  header[156] = '0';
  header.replace(257, 8, gnu ? std::string("ustar  \0", 8) : std::string("ustar\0" "00", 8));
  unsigned sum = 0;
  header.replace(148, 8, "        ");
  for (unsigned char c : header) sum += c;
  char check[8];
  std::snprintf(check, sizeof check, "%06o", sum);
  header.replace(148, 7, std::string(check, 6) + '\0');
  std::string body = bytes;
  body.resize((bytes.size() + 511) / 512 * 512, '\0');
  return header + body + std::string(1024, '\0');
}

class OpenTemplate : public testfiles::ScratchDir {
 protected:
  // Every way a run reads the file: each gives a message naming the file
  // with the reason, or reads it (empty result).
  std::vector<std::string> refusals(const std::string& path) {
    std::vector<std::string> out;
    {
      TemplateRecord record;
      std::string error;
      out.push_back(readTemplate(path, record, error) ? std::string() : error);
    }
    {
      std::vector<TemplateRecord> records;
      std::string error;
      out.push_back(readTemplates(path, TemplateSplit::EachRecord, records, error) ? std::string() : error);
    }
    for (TemplateSplit split : {TemplateSplit::WholeFile, TemplateSplit::EachRecord}) {
      RunSettings settings;
      settings.templatePaths = {path};
      settings.templateCount = 1;
      BatchOptions options;
      options.split = split;
      options.threads = 2;
      BatchResult result;
      std::string error;
      const BatchOutcome outcome =
          runBatch(settings, {{"p", "ACGTACGTAC", "GTACGTACGT"}}, options, result, error);
      out.push_back(outcome == BatchOutcome::Done ? std::string() : error);
    }
    return out;
  }
};

TEST_F(OpenTemplate, ArchivesAndCompressorsNotReadAreRefusedByName) {
  using compressors::compress;
  const std::string fasta = ">HS11286 chromosome\nACGTACGTTTGACCA\n>pKPHS1\nGGCCAATT\n";
  const std::string tar = tarOf("HS11286.fna", fasta);
  struct Case {
    const char* file;
    std::string bytes;
    const char* reason;
  } cases[] = {
      {"two.tar", tar, "it is a tar archive; unpack it and give its files"},
      {"gnu.tar", tarOf("a.fa", fasta, true), "it is a tar archive; unpack it and give its files"},
      {"two.tar.gz", compress(Compression::Gzip, tar),
       "it is a tar archive (inside gzip); unpack it and give its files"},
      {"two.tar.xz", compress(Compression::Xz, tar),
       "it is a tar archive (inside xz); unpack it and give its files"},
      {"two.tar.bz2", compress(Compression::Bzip2, tar),
       "it is a tar archive (inside bzip2); unpack it and give its files"},
      {"two.tar.zst", compress(Compression::Zstd, tar),
       "it is a tar archive (inside zstd); unpack it and give its files"},
      {"a.7z", std::string("7z\xBC\xAF\x27\x1C\x00\x04", 8) + "rest",
       "it is a 7z archive; unpack it and give its files"},
      {"a.rar", std::string("Rar!\x1A\x07\x01\x00", 8) + "rest",
       "it is a rar archive; unpack it and give its files"},
      {"a.fa.lz4", std::string("\x04\x22\x4D\x18\x64\x40\xA7", 7) + "rest",
       "it is compressed with lz4, which is not read; decompress it first (gzip, xz, bzip2 and zstd are read)"},
      {"a.fa.lzma", std::string("\x5D\x00\x00\x80\x00\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x00\x20", 15),
       "it is compressed with lzma, which is not read; decompress it first (gzip, xz, bzip2 and zstd are read)"},
      {"a.fa.lz", std::string("LZIP\x01\x0C\x00", 7),
       "it is compressed with lzip, which is not read; decompress it first (gzip, xz, bzip2 and zstd are read)"},
      {"a.fa.Z", std::string("\x1F\x9D\x90>a", 5),
       "it is compressed with compress (.Z), which is not read; decompress it first (gzip, xz, bzip2 and zstd are read)"},
      {"a.fa.lz4.gz", compress(Compression::Gzip, std::string("\x04\x22\x4D\x18\x64\x40\xA7", 7)),
       "it is compressed twice (lz4 inside gzip)"},
      {"reads.bam", compress(Compression::Gzip, std::string("BAM\x01\x10\x00\x00\x00", 8)),
       "it is a BAM file of aligned reads (inside gzip), not a sequence file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = (dir / c.file).string();
    spit(path, c.bytes);
    const std::string want = "Cannot read template file \"" + path + "\": " + c.reason + ".";
    for (const std::string& got : refusals(path)) EXPECT_EQ(got, want);
  }
}

TEST_F(OpenTemplate, SequencesThatLookAlmostLikeAFormatAreRead) {
  // Text that shares a format's first letters, and a tar header's magic
  // too far into the file.
  const std::string cases[] = {
      "CRAMACGT\nACGT\n",
      "LZIP\n",
      "070707 acgt\n",
      ">a\n" + std::string(254, 'A') + "ustar\n",
      "",
  };
  for (const std::string& bytes : cases) {
    SCOPED_TRACE(bytes);
    const std::string path = (dir / "t.fa").string();
    spit(path, bytes);
    for (const std::string& got : refusals(path)) EXPECT_EQ(got, "");
  }
}

}  // namespace
