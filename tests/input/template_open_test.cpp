// What the opener recognises in a template file's first bytes, whichever
// way the file is read: the whole-file reading (the dialog and the plain
// command-line run), the record reader (the dialog's "each record") and
// the streamed run (--each-record, panels, tables).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "input/decompress.h"
#include "input/template_reader.h"
#include "input/template_stream.h"
#include "pipeline/batch_run.h"
#include "input/template_parse.h"
#include "pipeline/run_procedure.h"
#include "tests/support/compressors.h"
#include "tests/support/fake_dialog.h"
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

// The dialog's run, with "Each FASTA record is a template" and without:
// the message shown, no result file.
TEST_F(OpenTemplate, TheDialogShowsTheRefusal) {
  const std::string path = (dir / "two.tar.gz").string();
  spit(path, compressors::compress(Compression::Gzip, tarOf("a.fa", ">a\nACGTACGTACGTACGT\n")));
  for (bool eachRecord : {false, true}) {
    SCOPED_TRACE(eachRecord ? "each record" : "whole file");
    RunSettings settings;
    settings.primer1 = "ACGTACGTAC";
    settings.primer2 = "GTACGTACGT";
    settings.templatePaths = {path};
    settings.templateCount = 1;
    settings.eachRecord = eachRecord;
    settings.resultDataPath = (dir / "result.txt").string();
    settings.resultDataName = "result.txt";
    FakeDialog dialog(settings);
    StopFlag = 1;
    onStartPcr(settings, dialog);
    EXPECT_EQ(dialog.messages, std::vector<std::string>{"Cannot read template file \"" + path +
                                                        "\": it is a tar archive (inside gzip); "
                                                        "unpack it and give its files."});
    EXPECT_FALSE(std::filesystem::exists(dir / "result.txt"));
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

// The templates of the file through the dialog's record reader and
// through the streamed run, at read sizes that put every border in a
// different place: names, lengths and (from the record reader) sequences.
struct Split {
  std::vector<std::string> names, sequences;
  std::vector<std::int32_t> lengths;
};

TEST_F(OpenTemplate, RecordsSkipAByteOrderMarkAndBlankLinesAndEndLinesAtALoneCR) {
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> names;
  } cases[] = {
      {"byte-order mark", "\xEF\xBB\xBF>a x\nACGT\n>b\nTTGG\n", {"a x", "b"}},
      {"blank lines first", "\n \t\r\n\n>a\nAC\n>b\nGT\n", {"a", "b"}},
      {"mark and blank lines", "\xEF\xBB\xBF\r\n>a\nAC\n", {"a"}},
      {"CR-only line ends", ">a one\racgt\rAC\r>b\rTT>G\r>c\rG", {"a one", "b", "c"}},
      {"CR-only after a blank line", "\r>a\rAC\r>b\rGT\r", {"a", "b"}},
      {"CR LF unchanged", ">a\r\nAC\r\n>b\r\nGT", {"a", "b"}},
      {"a lone CR inside a header ends it", ">na\rme\nAC\n", {"na"}},
      {"a line that only starts with blanks is not blank: one template", "  >a\nAC\n", {"Template_01"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = (dir / "t.fa").string();
    spit(path, c.bytes);
    // The defining cut, each record read as a file of its own.
    std::vector<TemplateRecord> want;
    for (const std::string& record : testfiles::cutRecords(c.bytes)) {
      TemplateRecord r;
      parseTemplate(record, r);
      want.push_back(r);
    }
    ASSERT_EQ(want.size(), c.names.size());
    for (std::size_t k = 0; k < want.size(); ++k) EXPECT_EQ(want[k].name, c.names[k]);
    for (std::size_t piece : {1u, 2u, 3u, 7u, 64u}) {
      SCOPED_TRACE("pieces of " + std::to_string(piece));
      TemplateStream stream;
      stream.setPieceBytes(piece);
      std::string error;
      ASSERT_TRUE(stream.open(path, TemplateSplit::EachRecord, error)) << error;
      std::vector<TemplateRecord> got;
      for (TemplateRecord r; stream.next(r, error); r = TemplateRecord()) got.push_back(r);
      ASSERT_EQ(error, "");
      ASSERT_EQ(got.size(), want.size());
      for (std::size_t k = 0; k < got.size(); ++k) {
        EXPECT_EQ(got[k].name, want[k].name);
        EXPECT_EQ(got[k].sequence, want[k].sequence);
      }
      RunSettings settings;
      settings.templatePaths = {path};
      settings.templateCount = 1;
      BatchOptions options;
      options.split = TemplateSplit::EachRecord;
      options.pieceBytes = piece;
      options.threads = piece % 2 ? 1 : 3;
      BatchResult run;
      ASSERT_EQ(runBatch(settings, {{"p", "ACGTACGTAC", "GTACGTACGT"}}, options, run, error),
                BatchOutcome::Done)
          << error;
      ASSERT_EQ(run.templates.size(), want.size());
      for (std::size_t k = 0; k < want.size(); ++k) {
        EXPECT_EQ(run.templates[k].name, want[k].name);
        EXPECT_EQ(run.templates[k].length, want[k].length);
      }
    }
    // The whole-file reading keeps every byte as before.
    TemplateRecord whole, parsed;
    std::string error;
    ASSERT_TRUE(readTemplate(path, whole, error)) << error;
    parseTemplate(c.bytes, parsed);
    EXPECT_EQ(whole.name, parsed.name);
    EXPECT_EQ(whole.sequence, parsed.sequence);
  }
}

TEST_F(OpenTemplate, FastqIsReadReadByReadWithEachRecordAndRefusedWhole) {
  const std::string fastq =
      "@r1 first read\nACGTAC\n+\nIIIIII\n"
      "@r2\r\nacgt\r\nTT\r\n+r2\r\n@@II\r\nII\r\n"  // a wrapped read; quality that starts with "@"
      "\n@r3\nGG\n+\n+I\n"                                // a blank line between reads; quality "+I"
      "@r4\nNNA\n+\nIII";                                   // no line end at the end
  const std::string path = (dir / "reads.fq").string();
  spit(path, fastq);
  const std::vector<std::pair<std::string, std::string>> want = {
      {"r1 first read", "ACGTAC"}, {"r2", "ACGTTT"}, {"r3", "GG"}, {"r4", "NNA"}};
  for (std::size_t piece : {1u, 2u, 5u, 64u}) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    TemplateStream stream;
    stream.setPieceBytes(piece);
    std::string error;
    ASSERT_TRUE(stream.open(path, TemplateSplit::EachRecord, error)) << error;
    std::vector<std::pair<std::string, std::string>> got;
    for (TemplateRecord r; stream.next(r, error); r = TemplateRecord()) got.push_back({r.name, r.sequence});
    EXPECT_EQ(error, "");
    EXPECT_EQ(got, want);

    RunSettings settings;
    settings.templatePaths = {path};
    settings.templateCount = 1;
    BatchOptions options;
    options.split = TemplateSplit::EachRecord;
    options.pieceBytes = piece;
    options.threads = 2;
    BatchResult run;
    ASSERT_EQ(runBatch(settings, {{"p", "ACGTACGTAC", "GTACGTACGT"}}, options, run, error),
              BatchOutcome::Done)
        << error;
    ASSERT_EQ(run.templates.size(), want.size());
    for (std::size_t k = 0; k < want.size(); ++k) {
      EXPECT_EQ(run.templates[k].name, want[k].first);
      EXPECT_EQ(run.templates[k].length, static_cast<std::int32_t>(want[k].second.size()));
    }
  }
  // Read whole (the dialog without "each record", a run without
  // --each-record): refused, naming the file and --each-record. Compressed
  // the same.
  const std::string gz = (dir / "reads.fq.gz").string();
  spit(gz, compressors::compress(Compression::Gzip, fastq));
  for (const std::string& file : {path, gz}) {
    const std::string message =
        "Cannot read template file \"" + file +
        "\": it is a FASTQ file of reads; read it with --each-record (in the dialog: \"Each FASTA "
        "record is a template\"), each read a template.";
    const std::vector<std::string> got = refusals(file);
    EXPECT_EQ(got[0], message);  // readTemplate
    EXPECT_EQ(got[1], "");       // the record reader
    EXPECT_EQ(got[2], message);  // the streamed run, whole files
    EXPECT_EQ(got[3], "");       // the streamed run, each record
  }
}

}  // namespace
