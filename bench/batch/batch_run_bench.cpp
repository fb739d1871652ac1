// tavo_batch_bench run --primer1 P --primer2 P | --primers PANEL
//                      --template F [...] --output R | --output-dir D
//                      [--each-record] [--threads N]
// The streamed run (pipeline/batch_run.h) with the default settings, writing the
// result file of each pair. For benchmarks only: the panel is "name primer1
// primer2 [min max]" per line, '#' lines skipped, nothing else is checked.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pipeline/batch_run.h"
#include "output/result_writer.h"

int main(int argc, char** argv) {
  RunSettings settings;
  BatchOptions options;
  options.threads = std::thread::hardware_concurrency();
  std::vector<PrimerPair> pairs(1);
  pairs[0].name = "pair";
  std::string output, outputDir, panel;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
    if (a == "--help") {
      std::puts("--primer1 --primer2 --primers --template --output --output-dir --each-record --threads");
      return 0;
    }
    if (a == "--primer1") pairs[0].primer1 = value();
    else if (a == "--primer2") pairs[0].primer2 = value();
    else if (a == "--primers") panel = value();
    else if (a == "--template") settings.templatePaths.push_back(value());
    else if (a == "--output") output = value();
    else if (a == "--output-dir") outputDir = value();
    else if (a == "--each-record") options.split = TemplateSplit::EachRecord;
    else if (a == "--threads") options.threads = static_cast<unsigned>(std::stoul(value()));
  }
  settings.templateCount = static_cast<std::int32_t>(settings.templatePaths.size());
  if (!panel.empty()) {
    pairs.clear();
    std::ifstream in(panel);
    for (std::string line; std::getline(in, line);) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream fields(line);
      PrimerPair p;
      fields >> p.name >> p.primer1 >> p.primer2;
      if (!(fields >> p.minProduct >> p.maxProduct)) p.minProduct = 200, p.maxProduct = 3200;
      pairs.push_back(p);
    }
  }
  BatchResult result;
  std::string error;
  const auto start = std::chrono::steady_clock::now();
  auto seconds = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  if (runBatch(settings, pairs, options, result, error) != BatchOutcome::Done) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  const double searched = seconds();
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const std::string path = panel.empty() ? output : outputDir + "/" + pairs[i].name + ".txt";
    if (!writeResultFile(path, result.result(i), nullptr, error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
  }
  // TAVO_BENCH_TIMES=1: the run's and the writing's seconds on standard error.
  if (std::getenv("TAVO_BENCH_TIMES"))
    std::fprintf(stderr, "run %.3f s, written %.3f s\n", searched, seconds());
  return 0;
}
