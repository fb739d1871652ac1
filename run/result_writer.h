// Writing the result file of a completed run.
#pragma once

#include <string>
#include <vector>

#include "engine/control.h"
#include "engine/products.h"
#include "run/run_settings.h"
#include "run/template_reader.h"

inline constexpr char kResultHeaderLine[] =
    "Amp_Factor\tLength\tTem\tDir\tB_Pos\tE_Pos\tIup\t\tIdn\t\tUpstream\t\tDownstream";

// The path that stands for standard output (the command line's "-"; the
// file choosers only give absolute paths).
inline constexpr char kStandardOutputPath[] = "-";

// Writes the result file to path ("-": to standard output, file descriptor
// 1 as it stands). The file is written beside the target under
// a temporary name and renamed over it only when complete, so a failure
// leaves an earlier file untouched; a target that is not a regular file (a
// device such as /dev/stdout) is written in place. On failure returns false
// with a message that names the file and the reason. control (may be null)
// gets one event point per product.
bool writeResultFile(const std::string& path, const ProductList& products,
                     const std::vector<TemplateRecord>& templates, const std::string& pm1,
                     const std::string& pm2, const RunSettings& settings, RunControl* control,
                     std::string& error);

// The same bytes, into a string (for tests and small outputs).
std::string formatResultFile(const ProductList& products,
                             const std::vector<TemplateRecord>& templates, const std::string& pm1,
                             const std::string& pm2, const RunSettings& settings);
