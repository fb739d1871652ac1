// What a completed run hands to its outputs: the settings, the primers as
// normalized, the templates (names, lengths and the sequences the products
// are cut from) and the products in their order. Every output format is a
// formatter that takes a RunResult and writes to an OutputSink.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/control.h"
#include "engine/products.h"
#include "run/output_sink.h"
#include "run/run_settings.h"
#include "run/template_record.h"

// Views of the run's working data; valid while the run holds it.
struct RunResult {
  const RunSettings& settings;
  std::string_view primer1;  // PM1: as entered, upper case, not complemented
  std::string_view primer2;  // PM2
  const std::vector<TemplateRecord>& templates;  // in list order: number n is [n - 1]
  const ProductList& products;                   // by Pa, descending
};

// The product's bases, begin to end of its template on the template's own
// strand; empty for a product of length 0 or less (possible with primers of
// different lengths) or one that does not lie within its template.
std::string_view productSequence(const RunResult& result, const Product& product);

// An output format: writes the whole output of the run to the sink. control
// (may be null) gets one event point per product.
using ResultFormatter = void (*)(const RunResult& result, OutputSink& out, RunControl* control);

// How the messages of an output name it: "Cannot write <file> \"PATH\": ..."
// and, for "-", "Cannot write <stream> to standard output: ...".
struct OutputNames {
  const char* file;    // "result file"
  const char* stream;  // "the result"
};

// What writeRunOutput would refuse before writing, checked without writing;
// false with the message it would give.
bool checkRunOutput(const std::string& path, const OutputNames& names, std::string& error);

// The exact number of bytes the formatter writes for the result, counted
// without keeping them.
std::uint64_t outputSize(const RunResult& result, ResultFormatter format);

// Writes the formatter's output to path through writeFileAtomically ("-":
// standard output). When size is given (the exact byte count), a file system
// with less room is refused before writing. On failure returns false with a
// message that names the file and the reason.
bool writeRunOutput(const std::string& path, const RunResult& result, ResultFormatter format,
                    RunControl* control, const OutputNames& names, std::string& error,
                    std::optional<std::uint64_t> size = std::nullopt);
