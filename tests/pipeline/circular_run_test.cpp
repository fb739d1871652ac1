// Records searched as circles, held to the record searched twice over as a
// line (a circle's products are those of the doubled record that start in
// its first copy and are no longer than it), to its rotations, and to the
// dialog's step mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "engine/alphabet.h"
#include "output/result_writer.h"
#include "pipeline/batch_run.h"
#include "pipeline/circular_records.h"
#include "pipeline/run_procedure.h"
#include "tests/support/fake_dialog.h"
#include "tests/support/test_files.h"

namespace {

using testfiles::slurp;
using testfiles::spit;

TEST(CircularHeader, MarkersAreWordsInAnyCase) {
  const std::pair<const char*, bool> cases[] = {
      {"1 length=5000 depth=1.00x circular=true", true},
      {"2 circular=True", true},
      {"contig_3 CIRCULAR=YES", true},
      {"circular=yes;other", true},
      {"NC_1 plasmid [topology=circular] [completeness=complete]", true},
      {"NC_2 [Topology=Circular]", true},
      {"1 circular=false", false},
      {"1 notcircular=true", false},
      {"1 circular=trueish", false},
      {"NC_3 [topology=linear]", false},
      {"plasmid pKPHS2, complete sequence", false},
      {"", false},
  };
  for (const auto& [header, marked] : cases) {
    SCOPED_TRACE(header);
    EXPECT_EQ(headerMarksCircular(header), marked);
    EXPECT_EQ(searchedAsCircle(Circular::Marked, header), marked);
    EXPECT_TRUE(searchedAsCircle(Circular::All, header));
    EXPECT_FALSE(searchedAsCircle(Circular::None, header));
  }
}

// One product as every output sees it.
struct Found {
  std::int32_t templateNumber, begin, end, length, upPrimer, downPrimer;
  double pa;
  std::string sequence, upstream, downstream;
  auto key() const {
    return std::tie(templateNumber, begin, length, upPrimer, downPrimer, pa, sequence, upstream,
                    downstream);
  }
  bool operator<(const Found& o) const { return key() < o.key(); }
  bool operator==(const Found& o) const { return key() == o.key() && end == o.end; }
};

// What a circle of n bases turned by k gives: the same products, each k
// bases earlier (mod n), in order.
std::vector<Found> turnedBy(std::vector<Found> found, std::size_t n, std::size_t k) {
  for (Found& f : found) {
    f.begin = static_cast<std::int32_t>((f.begin + n - k) % n);
    f.end = f.begin + f.length - 1;
  }
  std::sort(found.begin(), found.end());
  return found;
}

void PrintTo(const Found& f, std::ostream* os) {
  *os << "template " << f.templateNumber << " " << f.begin << ".." << f.end << " (" << f.length
      << ") " << f.upPrimer << "->" << f.downPrimer << " pa " << f.pa;
}

// Both sites pair at every position (Pa 1, up to rounding).
bool perfect(const Found& f) { return f.pa > 1 - 1e-9; }

std::string randomBases(std::size_t n, std::mt19937& rng) {
  std::string s(n, 'A');
  for (char& c : s) c = "ACGT"[rng() % 4];
  return s;
}

std::string rotated(const std::string& s, std::size_t k) {
  k %= s.size();
  return s.substr(k) + s.substr(0, k);
}

class CircularRun : public testfiles::ScratchDir {
 protected:
  // The products of a run over the records, each record a template.
  std::vector<Found> run(const std::vector<std::pair<std::string, std::string>>& records,
                         Circular mode, unsigned threads = 3) {
    std::string fasta;
    for (const auto& [header, bases] : records) fasta += ">" + header + "\n" + bases + "\n";
    const std::string path = (dir / ("t" + std::to_string(files++) + ".fa")).string();
    spit(path, fasta);
    RunSettings s = settings;
    s.templatePaths = {path};
    s.templateCount = 1;
    s.eachRecord = 1;
    s.circular = mode;
    BatchOptions options;
    options.split = TemplateSplit::EachRecord;
    options.threads = threads;
    options.chunkBases = 97;  // chunk borders everywhere, also near the origin
    BatchResult batch;
    std::string error;
    EXPECT_EQ(runBatch(s, {{"p", s.primer1, s.primer2, s.minProduct, s.maxProduct}}, options,
                       batch, error),
              BatchOutcome::Done)
        << error;
    std::vector<Found> found;
    if (batch.pairs.empty()) return found;
    const RunResult result = batch.result(0);
    for (const Product& p : result.products.ordered())
      found.push_back({p.templateNumber, p.begin, p.end, p.length, p.upPrimer, p.downPrimer, p.pa,
                       std::string(productSequence(result, p)), std::string(upstreamWindow(result, p)),
                       std::string(downstreamWindow(result, p))});
    std::sort(found.begin(), found.end());
    return found;
  }

  // The circle's products as the record doubled gives them: those that
  // start in its first copy and are no longer than the record, their ends
  // as the doubled record has them. (With product bounds above the primer
  // lengths a product holds both its sites.)
  std::vector<Found> doubled(const std::string& bases) {
    const std::int32_t n = static_cast<std::int32_t>(bases.size());
    std::vector<Found> kept;
    for (Found f : run({{"d", bases + bases}}, Circular::None))
      if (f.begin < n && f.length <= n) kept.push_back(f);
    return kept;
  }

  RunSettings settings;
  int files = 0;
};

// Designed circles: a pair placed across the origin, a site across the
// origin, a circle shorter than the longest product, and random circles
// where short primers bind all over.
TEST_F(CircularRun, CircleIsTheDoubledRecordCutToOneTurn) {
  std::mt19937 rng(20261225);
  struct Case {
    const char* what;
    std::size_t n;
    std::size_t up, down;  // where primer 1 and the complement of primer 2 lie
    std::size_t primer;    // their length
    std::uint32_t minProduct, maxProduct;
    double threshold;
  };
  const Case cases[] = {
      {"product across the origin", 5000, 4800, 150, 20, 200, 3200, 0.8},
      {"upstream site across the origin", 5000, 4990, 400, 20, 200, 3200, 0.8},
      {"downstream site across the origin", 5000, 4000, 4995, 20, 200, 3200, 0.8},
      {"circle shorter than the longest product", 900, 700, 300, 20, 200, 3200, 0.8},
      {"product as long as the circle", 600, 100, 80, 20, 200, 3200, 0.8},
      {"short primers all over a small circle", 700, 650, 40, 8, 20, 400, 0.75},
      {"short primers all over a larger circle", 6000, 5900, 100, 8, 20, 1000, 0.8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string bases = randomBases(c.n, rng);
    const std::string twice = bases + bases;
    settings.primer1 = twice.substr(c.up, c.primer);
    settings.primer2 = reverseComplement(twice.substr(c.down + (c.down < c.up ? c.n : 0), c.primer));
    settings.minProduct = c.minProduct;
    settings.maxProduct = c.maxProduct;
    settings.upThreshold = settings.downThreshold = c.threshold;
    settings.paThreshold = c.threshold * c.threshold;
    const std::vector<Found> circle = run({{"c", bases}}, Circular::All);
    EXPECT_EQ(circle, doubled(bases));
    // The designed product, once, starting on the record.
    const std::size_t length = (c.down + c.primer + (c.down < c.up ? c.n : 0)) - c.up;
    const auto designed = std::count_if(circle.begin(), circle.end(), [&](const Found& f) {
      return f.begin == static_cast<std::int32_t>(c.up) && f.length == static_cast<std::int32_t>(length) &&
             perfect(f);
    });
    EXPECT_EQ(designed, length <= c.n && length > c.minProduct ? 1 : 0);
    for (const Found& f : circle) {
      EXPECT_GE(f.begin, 0);
      EXPECT_LT(f.begin, static_cast<std::int32_t>(c.n));
      EXPECT_EQ(f.end, f.begin + f.length - 1);
      EXPECT_EQ(f.sequence, twice.substr(f.begin, f.length));
    }
  }
}

// Rotating a circle moves every start by the rotation, modulo n, and
// changes nothing else: at the origin, one base either side of a site and
// of the product's ends, and at random places.
TEST_F(CircularRun, RotationMovesTheStartsOnly) {
  std::mt19937 rng(7);
  const std::size_t n = 4000, up = 3700, down = 250, primer = 20;
  const std::string bases = randomBases(n, rng);
  const std::string twice = bases + bases;
  settings.primer1 = twice.substr(up, primer);
  settings.primer2 = reverseComplement(twice.substr(down + n, primer));
  settings.upThreshold = settings.downThreshold = 0.7;
  settings.paThreshold = 0.5;
  const std::vector<Found> before = run({{"c", bases}}, Circular::All);
  ASSERT_FALSE(before.empty());
  std::vector<std::size_t> ks = {0,        up - 1,          up + 1,          up + primer - 1,
                                 up + primer + 1, down - 1, down + 1,        down + primer - 1,
                                 down + primer,   down + primer + 1,           n - 1, 1};
  for (int i = 0; i < 6; ++i) ks.push_back(rng() % n);
  for (std::size_t k : ks) {
    SCOPED_TRACE("rotated by " + std::to_string(k));
    EXPECT_EQ(run({{"c", rotated(bases, k)}}, Circular::All), turnedBy(before, n, k));
  }
}

// Away from the origin a circle is its line; a marked run searches only the
// marked records as circles.
TEST_F(CircularRun, LinesAndCirclesInOneFile) {
  std::mt19937 rng(11);
  const std::size_t n = 3000;
  const std::string bases = randomBases(n, rng);
  settings.primer1 = bases.substr(2800, 20);
  settings.primer2 = reverseComplement(bases.substr(100, 20));
  const std::string inner = randomBases(1000, rng);
  const std::string middle = randomBases(800, rng) + settings.primer1 + inner +
                             reverseComplement(settings.primer2) + randomBases(800, rng);
  const std::vector<std::pair<std::string, std::string>> records = {
      {"a circular=true", bases}, {"b", bases}, {"c [topology=circular]", middle}};
  const std::vector<Found> linear = run(records, Circular::None);
  const std::vector<Found> marked = run(records, Circular::Marked);
  const std::vector<Found> all = run(records, Circular::All);
  auto wrapped = [&](const std::vector<Found>& found, std::int32_t number) {
    return std::count_if(found.begin(), found.end(), [&](const Found& f) {
      return f.templateNumber == number && f.end >= static_cast<std::int32_t>(n) && perfect(f);
    });
  };
  EXPECT_EQ(wrapped(linear, 1) + wrapped(linear, 2), 0);
  EXPECT_EQ(wrapped(marked, 1), 1);
  EXPECT_EQ(wrapped(marked, 2), 0);
  EXPECT_EQ(wrapped(all, 2), 1);
  // What is not across an origin is the line's, in every mode.
  auto away = [&](std::vector<Found> found) {
    std::erase_if(found, [&](const Found& f) {
      return f.end >= static_cast<std::int32_t>(records[f.templateNumber - 1].second.size());
    });
    return found;
  };
  EXPECT_EQ(away(marked), linear);
  EXPECT_EQ(away(all), linear);
  EXPECT_EQ(std::count_if(linear.begin(), linear.end(),
                          [](const Found& f) { return f.templateNumber == 3 && perfect(f); }),
            1);
  EXPECT_EQ(run(records, Circular::All, 1), all);
}

// Sites longer than their product reach beyond it: on a circle the
// downstream site of a product just past the origin begins at the record's
// end, and a product and its two sites can span more than the longest
// product and a primer. Their windows, bytes and every count made from them
// are those of the same circle turned so that nothing lies across the
// origin.
TEST_F(CircularRun, SitesLongerThanTheirProductAcrossTheOrigin) {
  struct Case {
    const char* what;
    std::size_t primer, up, product;  // the product [up, up + product)
    std::uint32_t maxProduct;
    std::vector<std::size_t> turns;  // each moves every start back by it
  };
  const Case cases[] = {
      // The downstream site begins before the origin from a turn of 29;
      // from 43 the product wraps.
      {"a downstream site before the origin", 25, 42, 11, 100, {28, 29, 30, 40, 42, 43, 53}},
      // The product, its sites included, spans [71, 140): 69 bases, more
      // than the longest product and a primer (60).
      {"sites spanning more than a product and a primer", 40, 100, 11, 20,
       {72, 75, 100, 105, 135, 139, 140}},
  };
  std::mt19937 rng(23);
  const std::size_t n = 300;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string bases = randomBases(n, rng);
    settings.primer1 = bases.substr(c.up, c.primer);
    settings.primer2 = reverseComplement(bases.substr(c.up + c.product - c.primer, c.primer));
    settings.minProduct = 10;
    settings.maxProduct = c.maxProduct;
    const std::vector<Found> before = run({{"c", bases}}, Circular::All);
    ASSERT_EQ(std::count_if(before.begin(), before.end(), [&](const Found& f) {
                return f.begin == static_cast<std::int32_t>(c.up) && perfect(f) &&
                       f.downstream == reverseComplement(settings.primer2);
              }),
              1);
    for (std::size_t k : c.turns) {
      SCOPED_TRACE("rotated by " + std::to_string(k));
      EXPECT_EQ(run({{"c", rotated(bases, k)}}, Circular::All), turnedBy(before, n, k));
    }
  }
}

// Records no longer than a primer, or than two, give nothing they cannot
// hold, and nothing breaks.
TEST_F(CircularRun, RecordsShorterThanThePrimers) {
  settings.primer1 = "ACGTTGCAGGACGTTGCAGG";
  settings.primer2 = reverseComplement(settings.primer1);
  settings.minProduct = 10;
  settings.maxProduct = 100;
  for (std::size_t n : {1u, 5u, 19u, 20u, 21u, 39u, 40u}) {
    SCOPED_TRACE(n);
    std::string bases = (settings.primer1 + settings.primer1 + settings.primer1).substr(0, n);
    const std::vector<Found> circle = run({{"s", bases}}, Circular::All);
    EXPECT_EQ(circle, doubled(bases));
    for (const Found& f : circle) EXPECT_LE(f.length, static_cast<std::int32_t>(n));
  }
}

// The dialog's step mode finds the same products across the origin and
// writes them into the result file as the streamed run does.
TEST_F(CircularRun, StepModeWritesTheStreamedRunsResultFile) {
  std::mt19937 rng(3);
  const std::size_t n = 2500;
  const std::string bases = randomBases(n, rng);
  const std::string path = (dir / "c.fa").string();
  spit(path, ">c1 circular=true\n" + bases + "\n>c2\n" + rotated(bases, 1200) + "\n");
  RunSettings s;
  s.primer1 = bases.substr(2300, 20);
  s.primer2 = reverseComplement(bases.substr(300, 20));
  s.templatePaths = {path};
  s.templateCount = 1;
  s.eachRecord = 1;
  s.circular = Circular::Marked;
  s.resultDataPath = (dir / "dialog.txt").string();
  s.resultDataName = "dialog.txt";
  RunSettings dialog = s;
  FakeDialog ops(dialog);
  ASSERT_TRUE(runPcr(dialog, ops));
  BatchOptions options;
  options.split = TemplateSplit::EachRecord;
  options.threads = 2;
  BatchResult batch;
  std::string error;
  ASSERT_EQ(runBatch(s, {{"pair", s.primer1, s.primer2, s.minProduct, s.maxProduct}}, options,
                     batch, error),
            BatchOutcome::Done)
      << error;
  const std::string streamed = formatResultFile(batch.result(0));
  EXPECT_EQ(slurp(dir / "dialog.txt"), streamed);
  // The wrapped product's row (0-based begin and end) and its bases.
  const std::string row = "\t2300\t" + std::to_string(n + 319) + "\t";
  EXPECT_NE(streamed.find(row), std::string::npos) << row;
  const std::string wrapped = bases.substr(2300) + bases.substr(0, 320);
  EXPECT_NE(streamed.find(wrapped.substr(0, 80) + "\r\n" + wrapped.substr(80, 80)), std::string::npos);
  for (const char* record : {">Tem1_1.0000_520|", ">Tem2_1.0000_520|"}) {
    const std::size_t at = streamed.find(record);
    EXPECT_NE(at, std::string::npos) << record;
    EXPECT_EQ(streamed.find(record, at + 1), std::string::npos) << record;
  }
}

}  // namespace
