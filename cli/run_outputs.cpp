#include "cli/run_outputs.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <system_error>

#include "cli/arg_cursor.h"
#include "run/result_writer.h"

namespace {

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

bool writeOutputs(const OutputRequest& request, std::span<const NamedResult> pairs) {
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
      for (const NamedResult& pair : pairs) {
        const std::string path = (dir / (std::string(pair.pair) + ".txt")).string();
        if (!writeResultFile(path, pair.result, nullptr, error)) report();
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
