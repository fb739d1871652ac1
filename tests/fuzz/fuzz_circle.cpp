// Differential: a small record searched as a circle through the streamed run
// against the same record written three times over and searched as a line.
// The circle's products are the line's that start in the middle copy and
// span, with both their sites, no more than the record, each start moved
// back by the record's length: the same starts, lengths, primers, Pa, bases
// and site windows. Short primers, product bounds below the primers'
// lengths, records shorter than a primer, small chunks and the site filters
// reach the junction's edges; any difference is a crash.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "engine/alphabet.h"
#include "output/result_writer.h"
#include "pipeline/batch_run.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

// Mostly the four bases, so that sites are found, then codes and N.
char baseFrom(std::uint8_t b, const char* other) {
  return b < 200 ? "ACGT"[b & 3] : other[b % std::char_traits<char>::length(other)];
}

std::string primerFrom(FuzzInput& in, std::size_t length) {
  std::string s;
  for (std::size_t i = 0; i < length; ++i) s.push_back(baseFrom(in.byte(), "RYKMSWBDHVN"));
  return s;
}

struct Found {
  std::int64_t begin, end;
  std::int32_t length, upPrimer, downPrimer;
  double pa;
  std::string sequence, upstream, downstream;
  auto key() const {
    return std::tie(begin, end, length, upPrimer, downPrimer, pa, sequence, upstream, downstream);
  }
  bool operator<(const Found& o) const { return key() < o.key(); }
  bool operator==(const Found& o) const { return key() == o.key(); }
};

// An unnamed file in memory, seen through its /proc/self/fd path.
class MemoryFile {
 public:
  explicit MemoryFile(const std::string& bytes) : fd_(::memfd_create("fuzz-circle", MFD_CLOEXEC)) {
    FUZZ_CHECK(fd_ >= 0, "memfd_create failed");
    FUZZ_CHECK(::write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()),
               "short write");
  }
  ~MemoryFile() { ::close(fd_); }
  std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

 private:
  int fd_;
};

// The products of one record, with every product's span (its sites
// included) beside it.
std::vector<std::pair<Found, std::int64_t>> run(RunSettings s, const std::string& header,
                                                const std::string& bases, std::size_t chunk) {
  const MemoryFile file(">" + header + "\n" + bases + "\n");
  s.templatePaths = {file.path()};
  s.templateCount = 1;
  s.eachRecord = 1;
  BatchOptions options;
  options.split = TemplateSplit::EachRecord;
  options.threads = 1;
  options.chunkBases = chunk;
  BatchResult batch;
  std::string error;
  const BatchOutcome outcome =
      runBatch(s, {{"p", s.primer1, s.primer2, s.minProduct, s.maxProduct}}, options, batch, error);
  FUZZ_CHECK(outcome == BatchOutcome::Done, "run failed: %s", error.c_str());
  std::vector<std::pair<Found, std::int64_t>> found;
  if (batch.pairs.empty()) return found;
  const RunResult result = batch.result(0);
  for (const Product& p : result.products.ordered()) {
    const std::int64_t first = std::min<std::int64_t>(p.begin, std::int64_t{p.end} - p.downLength + 1);
    const std::int64_t last = std::max<std::int64_t>(p.end, std::int64_t{p.begin} + p.upLength - 1);
    found.push_back({{p.begin, p.end, p.length, p.upPrimer, p.downPrimer, p.pa,
                      std::string(productSequence(result, p)), std::string(upstreamWindow(result, p)),
                      std::string(downstreamWindow(result, p))},
                     last - first + 1});
  }
  return found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 400) return 0;
  FuzzInput in(data, size);
  const std::uint8_t flags = in.byte();
  RunSettings settings;
  settings.circular = Circular::All;
  settings.paFormula = (flags & 1) ? PaMean : PaProduct;
  settings.singlePrimer = (flags >> 1) & 1;
  settings.anchor = (flags >> 2) & 1 ? AnchorRule::Iupac : AnchorRule::Exact;
  if ((flags >> 3) & 1) settings.siteFilter.maxMismatches = (flags >> 4) & 3;
  if ((flags >> 6) & 1) settings.siteFilter.clean3Prime = 1 + (flags >> 7);
  settings.upThreshold = settings.downThreshold = 0.5 + (in.byte() % 6) / 10.0;
  settings.paThreshold = (in.byte() % 10) / 10.0;
  settings.minProduct = in.byte() % 40;
  settings.maxProduct = settings.minProduct + in.byte() % 200;
  const std::size_t chunk = 1 + in.byte() % 64;
  // Primers of one length: the prediction pairs the downstream sites in
  // their list's order, which is their ends' order only then, and the
  // junction's lists are not the tripled line's.
  const std::size_t length = 1 + in.byte() % 12;
  settings.primer1 = primerFrom(in, length);
  settings.primer2 = primerFrom(in, length);
  std::string bases;
  while (!in.empty() && bases.size() < 300) bases.push_back(baseFrom(in.byte(), "NNRY"));
  if (bases.empty()) return 0;
  std::string check1 = settings.primer1, check2 = settings.primer2;
  if (!normalizePrimer(check1) || !normalizePrimer(check2)) return 0;

  const std::int64_t n = static_cast<std::int64_t>(bases.size());
  std::vector<Found> circle;
  for (auto& [f, span] : run(settings, "c", bases, chunk)) {
    FUZZ_CHECK(f.begin >= 0 && f.begin < n, "start %lld outside a record of %lld",
               static_cast<long long>(f.begin), static_cast<long long>(n));
    FUZZ_CHECK(f.end == f.begin + f.length - 1, "end %lld of a product at %lld of %d bases",
               static_cast<long long>(f.end), static_cast<long long>(f.begin), f.length);
    FUZZ_CHECK(span <= n, "a product spanning %lld bases on a circle of %lld",
               static_cast<long long>(span), static_cast<long long>(n));
    circle.push_back(f);
  }
  settings.circular = Circular::None;
  std::vector<Found> line;
  for (auto& [f, span] : run(settings, "t", bases + bases + bases, chunk)) {
    if (f.begin < n || f.begin >= 2 * n || span > n) continue;
    f.begin -= n;
    f.end -= n;
    line.push_back(f);
  }
  std::sort(circle.begin(), circle.end());
  std::sort(line.begin(), line.end());
  std::vector<Found> onlyCircle, onlyLine;
  std::set_difference(circle.begin(), circle.end(), line.begin(), line.end(),
                      std::back_inserter(onlyCircle));
  std::set_difference(line.begin(), line.end(), circle.begin(), circle.end(),
                      std::back_inserter(onlyLine));
  for (const Found& f : onlyCircle)
    std::fprintf(stderr, "circle only: %lld (%d) %d->%d\n", static_cast<long long>(f.begin), f.length,
                 f.upPrimer, f.downPrimer);
  for (const Found& f : onlyLine)
    std::fprintf(stderr, "line only: %lld (%d) %d->%d\n", static_cast<long long>(f.begin), f.length,
                 f.upPrimer, f.downPrimer);
  FUZZ_CHECK(circle.size() == line.size(), "%zu products on the circle, %zu on the line", circle.size(),
             line.size());
  for (std::size_t i = 0; i < circle.size(); ++i)
    FUZZ_CHECK(circle[i] == line[i],
               "product %zu: %lld (%d) %d->%d Pa %.17g %s / %s / %s on the circle,\n"
               "  %lld (%d) %d->%d Pa %.17g %s / %s / %s on the line; primers %s %s, record %s",
               i, static_cast<long long>(circle[i].begin), circle[i].length, circle[i].upPrimer,
               circle[i].downPrimer, circle[i].pa, circle[i].sequence.c_str(),
               circle[i].upstream.c_str(), circle[i].downstream.c_str(),
               static_cast<long long>(line[i].begin), line[i].length, line[i].upPrimer,
               line[i].downPrimer, line[i].pa, line[i].sequence.c_str(), line[i].upstream.c_str(),
               line[i].downstream.c_str(), settings.primer1.c_str(), settings.primer2.c_str(),
               bases.c_str());
  return 0;
}
