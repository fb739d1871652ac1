// Template files of arbitrary bytes: parseTemplate and readTemplate against
// the literal reading and the record's invariants.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "input/byte_source.h"
#include "input/decompress.h"
#include "input/template_open.h"
#include "input/template_reader.h"
#include "input/template_stream.h"
#include "tests/support/compressors.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/reference/literal_engine.h"

namespace {

// One scratch file per process for the readTemplate path.
const std::string& scratchPath() {
  static const std::string path = [] {
    const char* dir = std::getenv("TMPDIR");
    std::string p = std::string(dir && *dir ? dir : "/tmp") + "/tavo-fuzz-template-XXXXXX";
    const int fd = ::mkstemp(p.data());
    FUZZ_CHECK(fd >= 0, "cannot create %s", p.c_str());
    ::close(fd);
    std::atexit([] { ::unlink(scratchPath().c_str()); });
    return p;
  }();
  return path;
}

void checkRecord(const std::string& bytes, const TemplateRecord& rec) {
  const bool header = !bytes.empty() && bytes[0] == '>';
  FUZZ_CHECK(rec.length >= 0 && static_cast<std::size_t>(rec.length) == rec.sequence.size(),
             "length %d, sequence of %zu bytes", rec.length, rec.sequence.size());
  for (char c : rec.sequence) {
    FUZZ_CHECK(c != '\r' && c != '\n', "a line end is left in the sequence");
    FUZZ_CHECK(!(c >= 'a' && c <= 'z'), "lower-case '%c' is left in the sequence", c);
    if (!header) FUZZ_CHECK(!(c >= '0' && c <= '9') && c != ' ', "digit or blank left: '%c'", c);
  }
  for (char c : rec.name) FUZZ_CHECK(c != '\r' && c != '\n', "a line end is left in the name");
  if (!header) {
    FUZZ_CHECK(rec.name == "Template_01", "name \"%s\" without a header", rec.name.c_str());
  } else {
    // Without a line feed the whole file is sequence and the name is empty.
    const std::size_t lf = bytes.find('\n');
    if (lf == std::string::npos) FUZZ_CHECK(rec.name.empty(), "name without a line feed");
    // The sequence keeps everything but CR, LF and the header line.
    std::size_t kept = 0;
    for (std::size_t i = lf == std::string::npos ? 0 : lf; i < bytes.size(); ++i)
      kept += bytes[i] != '\r' && bytes[i] != '\n';
    FUZZ_CHECK(kept == rec.sequence.size(), "%zu bytes kept, sequence has %zu", kept,
               rec.sequence.size());
  }
  const TemplateRecord ref = literal::parseTemplate(bytes);
  FUZZ_CHECK(ref.name == rec.name, "name \"%s\", literal reading gives \"%s\"", rec.name.c_str(),
             ref.name.c_str());
  FUZZ_CHECK(ref.sequence == rec.sequence, "sequence differs from the literal reading");
  FUZZ_CHECK(ref.length == rec.length, "length %d, literal %d", rec.length, ref.length);
}

// The records of a file as "each record" defines them (skipping a
// byte-order mark and blank lines; a lone carriage return ends a line and is
// given as a line feed in its record), written out from the rule.
std::vector<std::string> cutRecords(const std::string& bytes) {
  std::size_t first = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  for (std::size_t i = first; i < bytes.size() && i < kHeadBytes; ++i) {
    if (bytes[i] == '\n' || bytes[i] == '\r') first = i + 1;
    else if (bytes[i] != ' ' && bytes[i] != '\t') break;
  }
  if (first >= bytes.size() || first >= kHeadBytes || bytes[first] != '>') return {bytes};
  std::vector<std::string> out;
  std::string record;
  for (std::size_t i = first; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '>' && i > first && (bytes[i - 1] == '\n' || bytes[i - 1] == '\r')) {
      out.push_back(record);
      record.clear();
    }
    const bool loneCr = c == '\r' && (i + 1 == bytes.size() || bytes[i + 1] != '\n');
    record.push_back(loneCr ? '\n' : c);
  }
  out.push_back(record);
  return out;
}

void writeScratch(const std::string& bytes) {
  const std::string& path = scratchPath();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  FUZZ_CHECK(f != nullptr, "cannot write %s", path.c_str());
  FUZZ_CHECK(std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size(), "short write");
  FUZZ_CHECK(std::fclose(f) == 0, "cannot close %s", path.c_str());
}

bool readThroughFile(const std::string& bytes, TemplateRecord& record, std::string& error) {
  const std::string& path = scratchPath();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  FUZZ_CHECK(f != nullptr, "cannot write %s", path.c_str());
  FUZZ_CHECK(std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size(), "short write");
  FUZZ_CHECK(std::fclose(f) == 0, "cannot close %s", path.c_str());
  return readTemplate(path, record, error);
}

bool sameRecord(const TemplateRecord& a, const TemplateRecord& b) {
  return a.name == b.name && a.sequence == b.sequence && a.length == b.length;
}

// The bytes decompressed in memory, read in pieces of `piece` bytes.
bool decodeInMemory(const std::string& bytes, GzipInflater inflater, std::size_t piece,
                    std::string& out, std::string& reason) {
  Compression kind;
  const auto source = openDecompressed(memorySource(bytes, "mem"), kind, inflater);
  out.clear();
  std::string buf(piece, '\0');
  while (const std::size_t got = source->read(buf.data(), piece)) out.append(buf, 0, got);
  reason = source->reason();
  return !source->failed();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::size_t piece = 1 + size % 7;  // odd piece sizes cross every boundary

  TemplateRecord parsed;
  parsed.name = "stale";
  parsed.sequence = "stale";
  parseTemplate(bytes, parsed);
  checkRecord(bytes, parsed);

  // The same bytes through a file. A file that starts like a compressed one
  // is decompressed: it either fails with a message naming the file or gives
  // the record of the text both gzip inflaters agree on.
  TemplateRecord read;
  std::string error;
  const bool ok = readThroughFile(bytes, read, error);
  const Compression kind = compressionOf(std::string_view(bytes).substr(0, kMagicBytes));
  // An archive or a format no template is read from is refused by name.
  const std::string unreadable = unreadableReason(std::string_view(bytes).substr(0, kHeadBytes),
                                                  Compression::None);
  // Reads are read one by one only.
  std::size_t firstRecord = 0;
  const Layout records = layoutOf(std::string_view(bytes).substr(0, kHeadBytes),
                                  TemplateSplit::EachRecord, firstRecord);
  const bool fastq = records == Layout::Fastq;
  if (kind != Compression::None) {
    std::string best, zlib, whyBest, whyZlib;
    const bool okBest = decodeInMemory(bytes, GzipInflater::Best, piece, best, whyBest);
    const bool okZlib = decodeInMemory(bytes, GzipInflater::Zlib, piece, zlib, whyZlib);
    FUZZ_CHECK(okBest == okZlib, "inflaters disagree: \"%s\" / \"%s\"", whyBest.c_str(),
               whyZlib.c_str());
    FUZZ_CHECK(!okBest || best == zlib, "inflaters give different bytes");
    FUZZ_CHECK(ok == okBest, "readTemplate %s, in memory %s", ok ? "reads" : "fails",
               okBest ? "reads" : "fails");
    if (!ok) {
      FUZZ_CHECK(error.find(scratchPath()) != std::string::npos, "message: %s", error.c_str());
    } else {
      TemplateRecord expected;
      parseTemplate(best, expected);
      FUZZ_CHECK(sameRecord(read, expected), "the decompressed file reads differently");
    }
  } else if (!unreadable.empty()) {
    FUZZ_CHECK(!ok && error.find(unreadable) != std::string::npos, "%s: %s", unreadable.c_str(),
               error.c_str());
  } else if (fastq) {
    FUZZ_CHECK(!ok && error.find("FASTQ") != std::string::npos, "FASTQ read whole: %s", error.c_str());
  } else {
    FUZZ_CHECK(ok, "readTemplate failed: %s", error.c_str());
    FUZZ_CHECK(sameRecord(read, parsed), "readTemplate and parseTemplate differ");
  }

  // Each record: the record reader, in pieces of odd sizes, against the
  // defining cut with every record read as a file of its own.
  if (kind == Compression::None && unreadable.empty() && !fastq) {
    const std::vector<std::string> cut = cutRecords(bytes);
    writeScratch(bytes);
    TemplateStream stream;
    stream.setPieceBytes(piece);
    std::string why;
    FUZZ_CHECK(stream.open(scratchPath(), TemplateSplit::EachRecord, why), "open: %s", why.c_str());
    std::size_t k = 0;
    for (TemplateRecord r; stream.next(r, why); r = TemplateRecord(), ++k) {
      FUZZ_CHECK(k < cut.size(), "more records than the cut's %zu", cut.size());
      TemplateRecord expected;
      parseTemplate(cut[k], expected);
      FUZZ_CHECK(sameRecord(r, expected), "record %zu differs from its cut file", k + 1);
    }
    FUZZ_CHECK(why.empty(), "records: %s", why.c_str());
    FUZZ_CHECK(k == cut.size(), "%zu records, the cut has %zu", k, cut.size());
  }

  // The bytes compressed in every format: the same record as the plain file,
  // or, when they look compressed themselves, refused as compressed twice.
  for (Compression format : compressors::kAll) {
    const std::string packed = compressors::compress(format, bytes, true);
    TemplateRecord unpacked;
    const bool unpackedOk = readThroughFile(packed, unpacked, error);
    if (kind != Compression::None) {
      FUZZ_CHECK(!unpackedOk && error.find("compressed twice") != std::string::npos,
                 "%s of compressed data: %s", compressionName(format), error.c_str());
      continue;
    }
    if (fastq) {
      FUZZ_CHECK(!unpackedOk && error.find("FASTQ") != std::string::npos, "%s FASTQ read whole: %s",
                 compressionName(format), error.c_str());
      continue;
    }
    if (!unreadable.empty()) {
      const std::string inside = unreadableReason(std::string_view(bytes).substr(0, kHeadBytes), format);
      FUZZ_CHECK(!unpackedOk && error.find(inside) != std::string::npos, "%s: %s", inside.c_str(),
                 error.c_str());
      continue;
    }
    FUZZ_CHECK(unpackedOk, "%s file: %s", compressionName(format), error.c_str());
    FUZZ_CHECK(sameRecord(unpacked, parsed), "the %s file reads differently",
               compressionName(format));
    if (format == Compression::Gzip) {
      std::string zlib, why;
      FUZZ_CHECK(decodeInMemory(packed, GzipInflater::Zlib, piece, zlib, why) && zlib == bytes,
                 "zlib's inflater: %s", why.c_str());
    }
  }
  return 0;
}
