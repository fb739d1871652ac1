#include "cli/run_outputs.h"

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
  const Table tables[] = {
      {request.tsv, formatProductTsv, {"TSV file", "the TSV table"}},
      {request.bed, formatProductBed, {"BED file", "the BED intervals"}},
      {request.fasta, formatProductFasta, {"FASTA file", "the product sequences"}},
  };
  for (const Table& t : tables) {
    if (t.path.empty()) continue;
    if (!writeRunOutput(
            t.path, [&](OutputSink& out) { t.format(pairs, out, nullptr); }, t.names, error))
      report();
  }
  return all;
}
