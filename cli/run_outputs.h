// The outputs of a run of one pair or of a panel, as the command line asks
// for them: the options of the registry of formats, the checks before the
// run and the writing, with the messages on standard error.
#pragma once

#include <functional>
#include <span>
#include <string>

#include "output/run_outputs.h"

// Writes every output asked for (see output/run_outputs.h); a failure is
// reported on standard error with the file's name and the reason, and the
// other outputs are written all the same. A folder's files and a panel's
// tables are written on up to threads threads at once; the end of those
// threads is handed to leave when it is set (for a process that exits
// next), else waited for. True when every output was written.
bool writeOutputs(const OutputRequest& request, std::span<const NamedResult> pairs,
                  unsigned threads = 1,
                  const std::function<void(std::function<void()>)>& leave = nullptr);
