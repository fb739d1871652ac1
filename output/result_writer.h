// The result file of a completed run: the first formatter of a RunResult.
#pragma once

#include <string>
#include <vector>

#include "engine/control.h"
#include "engine/products.h"
#include "output/atomic_write.h"
#include "output/result_layout.h"
#include "output/run_result.h"
#include "settings/run_settings.h"
#include "input/template_reader.h"

// The result file's bytes, section by section: the header line, the product
// rows, the count, the product sequences in lines of 80, the parameters and
// the trailer. control (may be null) gets one event point per product.
void formatResultFile(const RunResult& result, OutputSink& out, RunControl* control);

// Writes the result file to path ("-": to standard output) through
// writeFileAtomically: a failure leaves an earlier file untouched, and a
// file system with less room than the file's size (counted first) is
// refused before writing. On failure returns false with a message that
// names the file and the reason.
bool writeResultFile(const std::string& path, const RunResult& result, RunControl* control,
                     std::string& error);

// What writeResultFile would refuse before writing (a folder, a missing or
// read-only folder, a name too long, a read-only file), checked before the
// run; false with the message writeResultFile would give.
bool checkResultFile(const std::string& path, std::string& error);

// The same bytes, into a string (for tests and small outputs).
std::string formatResultFile(const RunResult& result);
inline std::string formatResultFile(const ProductList& products,
                                    const std::vector<TemplateRecord>& templates,
                                    const std::string& pm1, const std::string& pm2,
                                    const RunSettings& settings) {
  return formatResultFile(RunResult{settings, pm1, pm2, templates, products});
}
