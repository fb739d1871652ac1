#include "cli/run_outputs.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <system_error>
#include <thread>
#include <vector>

#include "cli/arg_cursor.h"
#include "output/result_writer.h"

namespace {

// Result files written at once, at most: well inside the number of
// temporary files whose removal a signal sees to.
constexpr std::size_t kMostWriters = 8;

struct Table {
  const std::string& path;
  ProductTableFormatter format;
  OutputNames names;
};

std::array<Table, 3> tablesOf(const OutputRequest& request) {
  return {{
      {request.tsv, formatProductTsv, {"TSV file", "the TSV table"}},
      {request.bed, formatProductBed, {"BED file", "the BED intervals"}},
      {request.fasta, formatProductFasta, {"FASTA file", "the product sequences"}},
  }};
}

// The exact size of a table, counted without keeping its bytes, so that a
// file system with less room is refused before the first byte.
std::uint64_t tableSize(const Table& t, std::span<const NamedResult> pairs) {
  std::uint64_t size = 0;
  OutputSink counter(&size);
  t.format(pairs, counter, nullptr);
  return size;
}

}  // namespace

bool writeOutputs(const OutputRequest& request, std::span<const NamedResult> pairs,
                  unsigned threads) {
  bool all = true;
  std::string error;
  auto report = [&] {
    cli::complain(error);
    all = false;
  };
  if (!request.resultFile.empty() && !pairs.empty() &&
      !writeResultFile(request.resultFile, pairs.front().result, nullptr, error))
    report();
  if (!request.outputDir.empty()) {
    std::error_code ec;
    const std::filesystem::path dir(request.outputDir);
    if (!std::filesystem::is_directory(dir, ec) && !std::filesystem::create_directories(dir, ec) &&
        ec) {
      error = "Cannot make the folder \"" + request.outputDir + "\" for the result files: " +
              ec.message() + ".";
      report();
    } else {
      // The files are written on several threads at once (each one's bytes
      // reach the disk before its rename, which is most of a small file's
      // time); their failures are reported in the panel's order.
      std::vector<std::string> errors(pairs.size());
      std::vector<char> failed(pairs.size(), 0);
      std::atomic<std::size_t> next{0};
      auto writeSome = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < pairs.size();) {
          const std::string path = (dir / (std::string(pairs[i].pair) + ".txt")).string();
          failed[i] = !writeResultFile(path, pairs[i].result, nullptr, errors[i]);
        }
      };
      const std::size_t writers = std::min<std::size_t>({threads, kMostWriters, pairs.size()});
      std::vector<std::thread> helpers;
      try {
        for (std::size_t t = 1; t < writers; ++t) helpers.emplace_back(writeSome);
      } catch (const std::system_error&) {
        // Fewer threads than asked for: the others write the rest.
      }
      writeSome();
      for (std::thread& t : helpers) t.join();
      for (std::size_t i = 0; i < pairs.size(); ++i)
        if (failed[i]) {
          error = std::move(errors[i]);
          report();
        }
    }
  }
  for (const Table& t : tablesOf(request)) {
    if (t.path.empty()) continue;
    if (!writeRunOutput(
            t.path, [&](OutputSink& out) { t.format(pairs, out, nullptr); }, t.names, error,
            tableSize(t, pairs)))
      report();
  }
  return all;
}

bool checkOutputs(const OutputRequest& request, std::span<const std::string> pairNames,
                  std::string& error) {
  if (!request.resultFile.empty() && !checkResultFile(request.resultFile, error)) return false;
  if (!request.outputDir.empty()) {
    std::error_code ec;
    const std::filesystem::path dir(request.outputDir);
    if (std::filesystem::exists(dir, ec) && !std::filesystem::is_directory(dir, ec)) {
      error = "Cannot make the folder \"" + request.outputDir +
              "\" for the result files: a file of that name is in its place.";
      return false;
    }
    if (std::filesystem::is_directory(dir, ec))
      for (const std::string& name : pairNames)
        if (!checkResultFile((dir / (name + ".txt")).string(), error)) return false;
  }
  for (const Table& t : tablesOf(request))
    if (!t.path.empty() && !checkRunOutput(t.path, t.names, error)) return false;
  return true;
}
