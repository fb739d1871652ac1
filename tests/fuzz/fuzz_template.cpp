// Template files of arbitrary bytes: parseTemplate and readTemplate against
// the literal reading and the record's invariants.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include <zlib.h>

#include "run/gzip_input.h"
#include "run/template_reader.h"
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

// The bytes as one gzip member.
std::string gzipped(const std::string& plain) {
  z_stream zs{};
  FUZZ_CHECK(deflateInit2(&zs, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK,
             "deflateInit2");
  std::string out(deflateBound(&zs, plain.size()) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  zs.avail_in = static_cast<uInt>(plain.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  FUZZ_CHECK(deflate(&zs, Z_FINISH) == Z_STREAM_END, "deflate");
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  TemplateRecord parsed;
  parsed.name = "stale";
  parsed.sequence = "stale";
  parseTemplate(bytes, parsed);
  checkRecord(bytes, parsed);

  // The same bytes through a file. A file that starts with the gzip magic
  // number is decompressed: it either fails with a message naming the file
  // or gives the record of some text.
  TemplateRecord read;
  std::string error;
  const bool ok = readThroughFile(bytes, read, error);
  if (looksLikeGzip(bytes)) {
    if (!ok)
      FUZZ_CHECK(error.find(scratchPath()) != std::string::npos, "message: %s", error.c_str());
    else
      FUZZ_CHECK(read.length >= 0 && static_cast<std::size_t>(read.length) == read.sequence.size(),
                 "length of a decompressed template");
  } else {
    FUZZ_CHECK(ok, "readTemplate failed: %s", error.c_str());
    FUZZ_CHECK(sameRecord(read, parsed), "readTemplate and parseTemplate differ");
  }

  // The bytes compressed: the same record as the plain file.
  TemplateRecord unzipped;
  FUZZ_CHECK(readThroughFile(gzipped(bytes), unzipped, error), "gzip file: %s", error.c_str());
  FUZZ_CHECK(sameRecord(unzipped, parsed), "the gzip file reads differently");
  return 0;
}
