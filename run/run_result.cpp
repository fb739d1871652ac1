/*
 * Runs a formatter over a finished run, either to count its bytes or to write them through
 * writeFileAtomically, and cuts product sequences out of the templates. The count from outputSize
 * can be passed to writeRunOutput as its size. The check and the write both word their failures
 * through failureMessage.
 */
#include "run/run_result.h"

#include "run/atomic_write.h"

std::string_view productSequence(const RunResult& result, const Product& p) {
  if (p.length <= 0 || p.templateNumber < 1 ||
      static_cast<std::size_t>(p.templateNumber) > result.templates.size())
    return {};
  const std::string& s = result.templates[static_cast<std::size_t>(p.templateNumber) - 1].sequence;
  // end is the index of the last base: a 20-base template accepts 19 and refuses 20. A negative
  // end turns huge in the cast and is refused too.
  if (p.begin < 0 || static_cast<std::size_t>(p.end) >= s.size()) return {};
  return std::string_view(s).substr(static_cast<std::size_t>(p.begin),
                                    static_cast<std::size_t>(p.length));
}

namespace {
std::string failureMessage(const std::string& path, const OutputNames& names,
                           const WriteFailure& failure) {
  return (path == kStandardOutputPath
              ? std::string("Cannot write ") + names.stream + " to standard output: "
              : std::string("Cannot write ") + names.file + " \"" + path + "\": ") +
         failure.text() + ".";
}
}  // namespace

bool checkRunOutput(const std::string& path, const OutputNames& names, std::string& error) {
  WriteFailure failure;
  if (checkOutputPath(path, failure)) return true;
  error = failureMessage(path, names, failure);
  return false;
}

std::uint64_t outputSize(const RunResult& result, ResultFormatter format) {
  std::uint64_t size = 0;
  OutputSink counter(&size);
  // Null control: a counting pass followed by a write would otherwise give each product's event
  // point twice.
  format(result, counter, nullptr);
  return size;
}

bool writeRunOutput(const std::string& path, const RunResult& result, ResultFormatter format,
                    RunControl* control, const OutputNames& names, std::string& error,
                    std::optional<std::uint64_t> size) {
  WriteFailure failure;
  if (writeFileAtomically(
          path, [&](OutputSink& out) { format(result, out, control); }, failure, size))
    return true;
  error = failureMessage(path, names, failure);
  return false;
}
