#include "run/run_result.h"

#include "run/atomic_write.h"

std::string_view productSequence(const RunResult& result, const Product& p) {
  if (p.length <= 0 || p.templateNumber < 1 ||
      static_cast<std::size_t>(p.templateNumber) > result.templates.size())
    return {};
  const std::string& s = result.templates[static_cast<std::size_t>(p.templateNumber) - 1].sequence;
  if (p.begin < 0 || static_cast<std::size_t>(p.end) >= s.size()) return {};
  return std::string_view(s).substr(static_cast<std::size_t>(p.begin),
                                    static_cast<std::size_t>(p.length));
}

bool writeRunOutput(const std::string& path, const RunResult& result, ResultFormatter format,
                    RunControl* control, const OutputNames& names, std::string& error) {
  return writeRunOutput(
      path, [&](OutputSink& out) { format(result, out, control); }, names, error);
}

bool writeRunOutput(const std::string& path, const OutputProducer& produce,
                    const OutputNames& names, std::string& error) {
  WriteFailure failure;
  if (writeFileAtomically(path, produce, failure)) return true;
  error = (path == kStandardOutputPath
               ? std::string("Cannot write ") + names.stream + " to standard output: "
               : std::string("Cannot write ") + names.file + " \"" + path + "\": ") +
          failure.text() + ".";
  return false;
}
