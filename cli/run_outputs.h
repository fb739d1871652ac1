// The outputs of a run of one pair or of a panel, as the command line asks
// for them: result files (one, or one per pair in a folder) and the tables.
#pragma once

#include <span>
#include <string>

#include "output/product_tables.h"

struct OutputRequest {
  std::string resultFile;  // one pair's result file ("-": standard output), or empty
  std::string outputDir;   // a panel's folder of NAME.txt result files, or empty
  std::string tsv, bed, fasta;  // the tables' files ("-": standard output), or empty
};

// Writes every output asked for, each through writeFileAtomically: a
// failure is reported on standard error with the file's name and the
// reason, and the other outputs are written all the same. The folder is
// made when it does not exist; a folder's files are written on up to
// threads threads at once. True when every output was written.
bool writeOutputs(const OutputRequest& request, std::span<const NamedResult> pairs,
                  unsigned threads = 1);

// What writeOutputs would refuse before a byte is written (a folder in place
// of a file, a missing or read-only folder, a read-only file, a name too
// long), checked before the run; false with the message it would give. The
// result files of a folder that does not exist yet are not checked: it is
// made when they are written.
bool checkOutputs(const OutputRequest& request, std::span<const std::string> pairNames,
                  std::string& error);
