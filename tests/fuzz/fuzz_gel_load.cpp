// The gel viewer's loading of a result file (loadGelFile: open, header
// check, product table) on arbitrary bytes written to a file, against the
// plain reading. Built where the viewer is (Qt).
#include <unistd.h>

#include <QString>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gelview/gel_files.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/plain_reading.h"

namespace {

// The path is made once per process: the static's initializer runs on the first call only, and
// later calls return the same name, so each input overwrites one scratch file. An unset or empty
// TMPDIR falls back to /tmp.
const std::string& scratchPath() {
  static const std::string path = [] {
    const char* dir = std::getenv("TMPDIR");
    std::string p = std::string(dir && *dir ? dir : "/tmp") + "/tavo-fuzz-gel-XXXXXX";
    // mkstemp replaces the six trailing X characters in place, so the template must end in them
    // and be a writable buffer.
    const int fd = ::mkstemp(p.data());
    FUZZ_CHECK(fd >= 0, "cannot create %s", p.c_str());
    ::close(fd);
    std::atexit([] { ::unlink(scratchPath().c_str()); });
    return p;
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  // Mode "wb" truncates, so no bytes of a longer earlier input remain behind a shorter one.
  std::FILE* f = std::fopen(scratchPath().c_str(), "wb");
  FUZZ_CHECK(f != nullptr, "cannot write %s", scratchPath().c_str());
  FUZZ_CHECK(std::fwrite(text.data(), 1, text.size(), f) == text.size(), "short write");
  // Closing flushes the buffered bytes, which must reach the file before loadGelFile opens it by
  // name.
  FUZZ_CHECK(std::fclose(f) == 0, "cannot close");

  BandList bands;
  // A stale count: the checks for 0 below pass only if loadGelFile resets it, even when it refuses
  // the file.
  bands.count = 17;
  bool loaded = false;
  const GelLoadStatus status = loadGelFile(QString::fromStdString(scratchPath()), bands, loaded);

  const std::vector<std::string> lines = plain::lines(text);
  FUZZ_CHECK(loaded, "an open file sets loaded");
  if (lines.empty()) {
    FUZZ_CHECK(status == GelLoadStatus::Empty && bands.count == 0, "no line: status %d",
               static_cast<int>(status));
    return 0;
  }
  if (lines[0] != kResultHeaderLine) {
    FUZZ_CHECK(status == GelLoadStatus::FormatMismatch && bands.count == 0,
               "other first line: status %d, %d bands", static_cast<int>(status), bands.count);
    return 0;
  }
  FUZZ_CHECK(status == GelLoadStatus::Loaded, "header line: status %d", static_cast<int>(status));
  // The plain reading gets the same capacity, so a table with more bands than a BandList holds
  // still has a matching expected count.
  const std::vector<std::int32_t> expected = plain::bandLengths(lines, BandList::kCapacity);
  FUZZ_CHECK(static_cast<std::size_t>(bands.count) == expected.size(), "%d bands, expected %zu",
             bands.count, expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i)
    FUZZ_CHECK(bands.lengths[i] == expected[i], "band %zu: %d, expected %d", i, bands.lengths[i],
               expected[i]);
  return 0;
}
