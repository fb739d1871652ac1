// Windows per second of the site search: the vector kernels alone, the whole
// search (kernel, exact scores, sites) and the literal loop for comparison.
// Prints which kernels this processor has and which one the search takes;
// every row's label names the kernel that ran.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/alphabet.h"
#include "engine/score.h"
#include "engine/site_scan.h"
#include "engine/sites.h"

namespace {

const std::string kPrimer = "AGAGTTTGATCMTGGCTCAG";  // 16S, degenerate M

const std::string& genome() {
  // Built on the first call and shared by the benchmarks after that; the fixed seed gives the same
  // bases in every run.
  static const std::string g = [] {
    std::mt19937 rng(1);
    std::string s(4u << 20, 'A');
    // Four of the six letters are G or C, so about two thirds of the bases are.
    for (char& c : s) c = "ACGGCT"[rng() % 6];  // GC-rich, like many bacteria
    return s;
  }();
  return g;
}

void KernelOnly(benchmark::State& state) {
  const auto kernel = static_cast<sitescan::Kernel>(state.range(0));
  const sitescan::ScanPlan plan(kPrimer, Upstream, 0.8);
  // Scanned as 4096 / 32 = 128 groups, with one 32-bit result word per group.
  const std::size_t windows = 4096;
  std::vector<std::uint8_t> codes(windows + kPrimer.size() + 64);
  std::vector<std::uint32_t> anchored(windows / 32), candidates(windows / 32);
  const std::string& g = genome();
  std::size_t at = 0;
  for (auto _ : state) {
    // The last window starts at 4095 and reaches 19 bases further, so 4096 + 20 - 1 = 4115 bases
    // are encoded.
    sitescan::encodeCodes(kernel, g.data() + at, windows + kPrimer.size() - 1, plan.anchor(), codes.data());
    sitescan::scanGroups(kernel, plan, codes.data(), windows / 32, anchored.data(), candidates.data());
    benchmark::DoNotOptimize(candidates.data());
    // Moves on one block per pass so that the input varies. The modulus is 4194304 - 8192 =
    // 4186112, so at returns to 0 after 1022 blocks and a block's 4115 bases stay inside the
    // genome.
    at = (at + windows) % (g.size() - 2 * windows);
  }
  // Items are windows, so the reported items per second are windows per second.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * windows));
  state.SetLabel(sitescan::kernelName(kernel));
}

// The scan the search itself makes with each kernel: triple codes where the
// kernel has them, else pair codes, the encoding of the block included.
void SearchScan(benchmark::State& state) {
  const auto kernel = static_cast<sitescan::Kernel>(state.range(0));
  // A table of function pointers; a null entry means the kernel lacks that scan, which is why the
  // entries are tested before use.
  const sitescan::KernelOps& ops = sitescan::kernelOps(kernel);
  const sitescan::ScanPlan plan(kPrimer, Upstream, 0.8);
  const std::size_t windows = 4096, have = windows + kPrimer.size() - 1;
  std::vector<std::uint8_t> codes(windows + kPrimer.size() + 64);
  std::vector<std::uint32_t> anchored(windows / 32), candidates(windows / 32);
  std::uint64_t occupied[2];
  const std::string& g = genome();
  std::size_t at = 0;
  // Tests the table in the same order as the branches in the loop below; keep the two in step, or
  // the label names the wrong scan.
  const char* path = ops.scanBaseTriples ? "base triples"
                     : ops.scanTriples   ? "triples"
                     : ops.pairsFaster   ? "pairs"
                                         : "single positions";
  for (auto _ : state) {
    const char* bytes = g.data() + at;
    // The encoder can turn a block down by returning false; the block then goes to the next scan
    // the kernel has, whose encoder overwrites codes.
    if (ops.scanBaseTriples && ops.encodeBaseTriples(bytes, have, codes.data())) {
      ops.scanBaseTriples(plan, codes.data(), bytes, windows, anchored.data(), candidates.data(), occupied);
    } else if (ops.scanTriples) {
      ops.encodeTriples(bytes, have, codes.data());
      ops.scanTriples(plan, codes.data(), bytes, windows, anchored.data(), candidates.data(), occupied);
    } else if (ops.pairsFaster) {
      // The pair and single position encoders work the plan's anchor into the codes. The triple
      // encoders above take no anchor, and their scans are given the raw bytes as well.
      ops.encodePairs(bytes, have, plan.anchor(), codes.data());
      ops.scanPairs(plan, plan.pairTables(), plan.pairCount(), codes.data(), windows / 32, anchored.data(),
                    candidates.data());
    } else {
      ops.encode(bytes, have, plan.anchor(), codes.data());
      ops.scan(plan, plan.laneTables(), plan.primerLength(), codes.data(), windows / 32, anchored.data(),
               candidates.data());
    }
    benchmark::DoNotOptimize(candidates.data());
    at = (at + windows) % (g.size() - 2 * windows);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * windows));
  state.SetLabel(std::string(sitescan::kernelName(kernel)) + ", " + path);
}

// The encoding of one block alone, in the codes the search scans with
// that kernel.
void Encoding(benchmark::State& state) {
  const auto kernel = static_cast<sitescan::Kernel>(state.range(0));
  const sitescan::KernelOps& ops = sitescan::kernelOps(kernel);
  // As many bytes as PanelScan encodes per block: 4096 windows plus the 24 further bases of a
  // 25-base primer.
  const std::size_t n = 4096 + 24;
  std::vector<std::uint8_t> codes(n + 64);
  const std::string& g = genome();
  std::size_t at = 0;
  for (auto _ : state) {
    // Nothing is scanned here, so the encoder's return value is not needed. The pair and single
    // position encoders below get a fixed 'A' as anchor because there is no plan to ask.
    if (ops.encodeBaseTriples)
      ops.encodeBaseTriples(g.data() + at, n, codes.data());
    else if (ops.encodeTriples)
      ops.encodeTriples(g.data() + at, n, codes.data());
    else if (ops.pairsFaster)
      ops.encodePairs(g.data() + at, n, 'A', codes.data());
    else
      ops.encode(g.data() + at, n, 'A', codes.data());
    benchmark::DoNotOptimize(codes.data());
    // Steps by the windows, not by n, so neighbouring blocks overlap by 24 bytes, as they do in a
    // scan.
    at = (at + 4096) % (g.size() - 2 * n);
  }
  // Counts bytes rather than windows, the overlap included, so this rate is not directly
  // comparable with the scans' items per second.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
  state.SetLabel(std::string(sitescan::kernelName(kernel)) +
                 (ops.encodeBaseTriples ? ", base triples"
                  : ops.encodeTriples   ? ", triples"
                  : ops.pairsFaster     ? ", pairs"
                                        : ", single positions"));
}

// A panel's scan: 200 primers (100 pairs, both directions) over one
// block's codes, made once (the shared search); windows counted per primer.
// The second argument sets the triple scan's early way out: -1 the plan's
// own choice, 0 none, d > 0 after all tables but d; the third, 1, makes a
// kernel with base triple codes scan the codes of any bytes instead.
void PanelScan(benchmark::State& state) {
  const auto kernel = static_cast<sitescan::Kernel>(state.range(0));
  const auto exitMode = state.range(1);
  const bool anyBytes = state.range(2) != 0;
  const sitescan::KernelOps& ops = sitescan::kernelOps(kernel);
  // Without either shared scan the last branch of the loop would call a null pointer, so the row
  // is reported as skipped and the function returns before the timed loop.
  if (!ops.scanTriples && !ops.scanPairsByBytes) {
    state.SkipWithError("this kernel has no shared scan");
    return;
  }
  std::mt19937 rng(2);
  std::vector<std::string> primers;
  for (int i = 0; i < 200; ++i) {
    // Lengths run from 18 to 25; the fixed seed gives every row the same panel.
    std::string p(18 + rng() % 8, 'A');
    for (char& c : p) c = "ACGT"[rng() % 4];
    primers.push_back(p);
  }
  std::vector<sitescan::ScanPlan> plans;
  for (std::size_t i = 0; i < primers.size(); ++i)
    plans.emplace_back(primers[i], i % 2 ? Upstream : Downstream, 0.8);
  // Counts the plans that end up with an early way out, for the label.
  std::size_t cut = 0;
  for (sitescan::ScanPlan& plan : plans) {
    if (exitMode == 0) plan.setExitAfter(0);
    // With 6 tables and d = 2 the way out comes after table 4. The min keeps the unsigned
    // subtraction from wrapping: with 2 tables and d = 3 the result is 0, the same as no way out.
    // At -1 neither line applies and the plan keeps its own setting.
    if (exitMode > 0) plan.setExitAfter(plan.tripleCount() - std::min<std::size_t>(exitMode, plan.tripleCount()));
    cut += plan.exitAfter() != 0;
  }
  // Sized for the longest primer, 25 bases, so that one encoding covers the windows of all 200.
  const std::size_t windows = 4096, have = windows + 25 - 1;
  std::vector<std::uint8_t> codes(windows + 25 + 64);
  std::vector<std::uint32_t> anchored(windows / 32), candidates(windows / 32);
  std::uint64_t occupied[2];
  const std::string& g = genome();
  std::size_t at = 0;
  for (auto _ : state) {
    const char* bytes = g.data() + at;
    // The block is encoded once and then scanned by each plan, so the encoding's cost is spread
    // over the panel.
    if (ops.scanBaseTriples && !anyBytes && ops.encodeBaseTriples(bytes, have, codes.data())) {
      for (const sitescan::ScanPlan& plan : plans)
        ops.scanBaseTriples(plan, codes.data(), bytes, windows, anchored.data(), candidates.data(), occupied);
    } else if (ops.scanTriples) {
      ops.encodeTriples(bytes, have, codes.data());
      for (const sitescan::ScanPlan& plan : plans)
        ops.scanTriples(plan, codes.data(), bytes, windows, anchored.data(), candidates.data(), occupied);
    } else {
      // The plans can have different anchors, so none is worked into the shared codes; '\0' is
      // passed instead, and the scan gets the raw bytes too.
      ops.encodePairs(bytes, have, '\0', codes.data());
      for (const sitescan::ScanPlan& plan : plans)
        ops.scanPairsByBytes(plan, codes.data(), bytes, windows / 32, anchored.data(), candidates.data(),
                             occupied);
    }
    benchmark::DoNotOptimize(candidates.data());
    at = (at + windows) % (g.size() - 2 * windows);
  }
  // Each pass counts 4096 * 200 = 819200 windows.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * windows * plans.size()));
  const char* codesName = ops.scanBaseTriples && !anyBytes ? ", base triples"
                          : ops.scanTriples                 ? ", triples"
                                                            : ", pairs";
  // The number of plans with a way out is shown only for kernels with a triple scan, the scan that
  // setting belongs to.
  state.SetLabel(std::string(sitescan::kernelName(kernel)) + codesName +
                 (ops.scanTriples ? ", way out in " + std::to_string(cut) + " plans" : ""));
}

// The shared search of many primers over 1 Mbp (one thread): the block
// codes made once for all of them; windows counted per primer. The first
// argument is the number of primers (half of them each direction).
void SharedSearch(benchmark::State& state) {
  const std::size_t count = static_cast<std::size_t>(state.range(0));
  std::mt19937 rng(3);
  // A view of the genome's first quarter; the static string behind it outlives the benchmark.
  const std::string_view g(genome().data(), 1u << 20);
  std::vector<std::string> primers;
  for (std::size_t i = 0; i < count; ++i) {
    std::string p(18 + rng() % 8, 'A');
    for (char& c : p) c = "ACGT"[rng() % 4];
    primers.push_back(p);
  }
  std::vector<SearchJob> jobs;
  for (std::size_t i = 0; i < count; ++i)
    jobs.push_back({g, 1, i % 2 ? Upstream : Downstream, primers[i], 0.8, static_cast<std::int32_t>(1 + i % 2)});
  // owned keeps the plans alive, while plans holds the plain pointers searchTogether takes. The
  // pointers stay valid as owned grows, since each plan is its own heap object.
  std::vector<std::unique_ptr<sitescan::ScanPlan>> owned;
  std::vector<const sitescan::ScanPlan*> plans;
  // Plans are made before the timed loop, so their cost is not measured. plans[i] has to belong to
  // jobs[i], as both arrays are passed with one count.
  for (const SearchJob& job : jobs) {
    owned.push_back(sitescan::planFor(job));
    plans.push_back(owned.back().get());
  }
  std::size_t sites = 0;
  for (auto _ : state) {
    // Reset on each pass, so the label gives the sites of one search and not a sum over the
    // iterations.
    sites = 0;
    sitescan::searchTogether(jobs.data(), plans.data(), jobs.size(), 0, static_cast<std::int64_t>(g.size()),
                             [&](std::size_t, const std::vector<BindingSite>& found) { sites += found.size(); });
    benchmark::DoNotOptimize(sites);
  }
  // Counts every base as a window start for each primer, without taking off the primer's length:
  // with 200 primers, 1048576 * 200 per pass.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * g.size() * count));
  // searchTogether is not told which kernel to use, so the label takes the name from bestKernel().
  state.SetLabel(std::string(sitescan::kernelName(sitescan::bestKernel())) + ", " + std::to_string(sites) +
                 " sites");
}

void WholeSearch(benchmark::State& state) {
  const auto kernel = static_cast<sitescan::Kernel>(state.range(0));
  // Benchmark arguments are integers, so the threshold comes in hundredths: 80 means 0.8.
  const double threshold = static_cast<double>(state.range(1)) / 100.0;
  const std::string& g = genome();
  std::vector<BindingSite> sites;
  for (auto _ : state) {
    // Empties the list so that each pass starts alike; the vector keeps its capacity, so later
    // passes need not grow it again.
    sites.clear();
    sitescan::findSites(kernel, {g, 1, Upstream, kPrimer, threshold, 1}, sites, nullptr, 0, static_cast<std::int64_t>(g.size()));
    benchmark::DoNotOptimize(sites.data());
  }
  // Whole windows only: 4194304 - 20 + 1 = 4194285 per pass.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * (g.size() - kPrimer.size() + 1)));
  state.SetLabel(std::string(sitescan::kernelName(kernel)) + ", " + std::to_string(sites.size()) + " sites");
}

// Every anchored window through bindingScore, as the literal loop does.
void LiteralLoop(benchmark::State& state) {
  const std::string& g = genome();
  // A quarter of the genome is enough for this slower loop; rates per window can still be set
  // beside the other rows.
  const std::string_view seq(g.data(), 1u << 20);
  const char anchor = kPrimer.back();
  for (auto _ : state) {
    std::size_t stored = 0;
    // Written as a sum because size() is unsigned and a subtraction could wrap for a sequence
    // shorter than the primer.
    for (std::size_t i = 0; i + kPrimer.size() <= seq.size(); ++i) {
      // The anchor is the primer's last base, so one comparison rules out most windows before the
      // full score.
      if (seq[i + kPrimer.size() - 1] != anchor) continue;
      stored += bindingScore(kPrimer, seq.substr(i, kPrimer.size())) >= 0.8;
    }
    benchmark::DoNotOptimize(stored);
  }
  // Windows skipped by the anchor test count too, as they do in the kernel rows.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * (seq.size() - kPrimer.size() + 1)));
}

// Adds one row per kernel this processor has. Apply calls it while the benchmarks are being
// registered, which happens before main.
void kernels(benchmark::internal::Benchmark* b) {
  for (sitescan::Kernel k : sitescan::availableKernels()) b->Arg(static_cast<int>(k));
}
void kernelsAndThresholds(benchmark::internal::Benchmark* b) {
  for (sitescan::Kernel k : sitescan::availableKernels())
    for (int t : {80, 50, 0}) b->Args({static_cast<int>(k), t});
}

void kernelsAndExits(benchmark::internal::Benchmark* b) {
  for (sitescan::Kernel k : sitescan::availableKernels())
    for (int e : {-1, 0, 1, 2, 3}) {
      // The way out exists only in the triple scan, so other kernels get just the row with -1.
      if (e != -1 && !sitescan::kernelOps(k).scanTriples) continue;
      b->Args({static_cast<int>(k), e, 0});
      // Adds the same row with the codes for any bytes; a kernel with both triple scans thus gets
      // 5 * 2 = 10 rows.
      if (sitescan::kernelOps(k).scanBaseTriples) b->Args({static_cast<int>(k), e, 1});
    }
}

}  // namespace

// Each registration has to supply as many arguments as its function reads through state.range: one
// for the kernel, two for WholeSearch, three for PanelScan, none for LiteralLoop.
BENCHMARK(KernelOnly)->Apply(kernels);
BENCHMARK(SearchScan)->Apply(kernels);
BENCHMARK(Encoding)->Apply(kernels);
BENCHMARK(PanelScan)->Apply(kernelsAndExits)->Unit(benchmark::kMicrosecond);
// From few primers to a full panel, to show how the cost per primer falls as more of them share
// the block codes.
BENCHMARK(SharedSearch)->Arg(8)->Arg(32)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK(WholeSearch)->Apply(kernelsAndThresholds)->Unit(benchmark::kMillisecond);
BENCHMARK(LiteralLoop)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  std::string available;
  for (sitescan::Kernel k : sitescan::availableKernels())
    available += std::string(available.empty() ? "" : ", ") + sitescan::kernelName(k);
  std::printf("kernels on this processor: %s; the search runs %s\n", available.c_str(),
              sitescan::kernelName(sitescan::bestKernel()));
  // Flushed so that this line comes out ahead of the library's own output.
  std::fflush(stdout);
  // Initialize takes the flags it knows out of argv; whatever remains is reported as unrecognized
  // and ends the program with 1.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
