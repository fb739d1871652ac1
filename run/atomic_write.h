// Writing an output file so that a failure never leaves a partial file
// where a good one stood. Every output of the programs (the result file,
// the gel pictures, and formats to come) is written through here.
#pragma once

#include <functional>
#include <string>

#include "run/output_sink.h"

// The path that stands for standard output (the command line's "-"; the
// file choosers only give absolute paths).
inline constexpr char kStandardOutputPath[] = "-";

// Why a write failed.
struct WriteFailure {
  // True when the target could not be opened or created at all (nothing was
  // written); false when writing or the final replacement failed.
  bool beforeWriting = false;
  std::string reason;  // "its folder does not exist", "writing failed", ...
  int err = 0;         // the system's error number, or 0

  // The reason with the system's text: "writing failed (No space left on
  // device)".
  std::string text() const;
};

// The bytes come from produce, which writes them to the sink as it makes
// them (an output of many gigabytes is never held whole).
using OutputProducer = std::function<void(OutputSink&)>;

// Writes what produce makes to path:
// - "-": standard output as it stands (a file, a pipe, a terminal), in place;
// - a target that exists and is not a regular file (a device such as
//   /dev/stdout or /dev/full): in place, there is nothing to keep intact;
// - otherwise under a temporary name beside the target (beside what a
//   symbolic link points to), flushed to the disk and renamed over it only
//   when complete, with the mode of the file it replaces (or that of a new
//   file). On failure the temporary file is removed and an earlier file is
//   untouched.
// False on failure, with failure filled in.
bool writeFileAtomically(const std::string& path, const OutputProducer& produce,
                         WriteFailure& failure);
