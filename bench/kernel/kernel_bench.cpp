// Windows per second of the site search: the vector kernels alone, the whole
// search (kernel, exact scores, sites) and the literal loop for comparison.
#include <benchmark/benchmark.h>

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
  static const std::string g = [] {
    std::mt19937 rng(1);
    std::string s(4u << 20, 'A');
    for (char& c : s) c = "ACGGCT"[rng() % 6];  // GC-rich, like many bacteria
    return s;
  }();
  return g;
}

void KernelOnly(benchmark::State& state) {
  const auto kernel = static_cast<sitescan::Kernel>(state.range(0));
  const sitescan::ScanPlan plan(kPrimer, Upstream, 0.8);
  const std::size_t windows = 4096;
  std::vector<std::uint8_t> codes(windows + kPrimer.size() + 64);
  std::vector<std::uint32_t> anchored(windows / 32), candidates(windows / 32);
  const std::string& g = genome();
  std::size_t at = 0;
  for (auto _ : state) {
    sitescan::encodeCodes(kernel, g.data() + at, windows + kPrimer.size() - 1, plan.anchor(), codes.data());
    sitescan::scanGroups(kernel, plan, codes.data(), windows / 32, anchored.data(), candidates.data());
    benchmark::DoNotOptimize(candidates.data());
    at = (at + windows) % (g.size() - 2 * windows);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * windows));
  state.SetLabel(sitescan::kernelName(kernel));
}

void WholeSearch(benchmark::State& state) {
  const auto kernel = static_cast<sitescan::Kernel>(state.range(0));
  const double threshold = static_cast<double>(state.range(1)) / 100.0;
  const std::string& g = genome();
  std::vector<BindingSite> sites;
  for (auto _ : state) {
    sites.clear();
    sitescan::findSites(kernel, {g, 1, Upstream, kPrimer, threshold, 1}, sites, nullptr, 0, static_cast<std::int64_t>(g.size()));
    benchmark::DoNotOptimize(sites.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * (g.size() - kPrimer.size() + 1)));
  state.SetLabel(std::string(sitescan::kernelName(kernel)) + ", " + std::to_string(sites.size()) + " sites");
}

// Every anchored window through bindingScore, as the literal loop does.
void LiteralLoop(benchmark::State& state) {
  const std::string& g = genome();
  const std::string_view seq(g.data(), 1u << 20);
  const char anchor = kPrimer.back();
  for (auto _ : state) {
    std::size_t stored = 0;
    for (std::size_t i = 0; i + kPrimer.size() <= seq.size(); ++i) {
      if (seq[i + kPrimer.size() - 1] != anchor) continue;
      stored += bindingScore(kPrimer, seq.substr(i, kPrimer.size())) >= 0.8;
    }
    benchmark::DoNotOptimize(stored);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * (seq.size() - kPrimer.size() + 1)));
}

void kernels(benchmark::internal::Benchmark* b) {
  for (sitescan::Kernel k : sitescan::availableKernels()) b->Arg(static_cast<int>(k));
}
void kernelsAndThresholds(benchmark::internal::Benchmark* b) {
  for (sitescan::Kernel k : sitescan::availableKernels())
    for (int t : {80, 50, 0}) b->Args({static_cast<int>(k), t});
}

}  // namespace

BENCHMARK(KernelOnly)->Apply(kernels);
BENCHMARK(WholeSearch)->Apply(kernelsAndThresholds)->Unit(benchmark::kMillisecond);
BENCHMARK(LiteralLoop)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
