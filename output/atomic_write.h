// Writing an output file so that a failure never leaves a partial file
// where a good one stood. Every output of the programs (the result file,
// the gel pictures, and formats to come) is written through here.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "output/output_sink.h"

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
// - a path that names a stream the process has open for writing
//   (/dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/fd/N, or any name of
//   the file standard output or standard error is redirected to): that
//   stream, in place, at its own position, as "-" does (so ">> log" appends
//   and a header written before stays);
// - a target that exists and is not a regular file (a device such as
//   /dev/full): in place, there is nothing to keep intact;
// - otherwise under a temporary name beside the target (beside what a
//   symbolic link points to, also one that points to no file yet), flushed
//   to the disk and renamed over it only when complete. The new file gets
//   the mode of the file it replaces without its set-user-ID and
//   set-group-ID bits (or that of a new file), and, where the process may,
//   its owner and group. On failure, and on a signal that ends the process,
//   the temporary file is removed and an earlier file is untouched.
// size, when known, is the exact number of bytes produce makes: a file
// system that has less room is refused before anything is written.
// False on failure, with failure filled in.
bool writeFileAtomically(const std::string& path, const OutputProducer& produce,
                         WriteFailure& failure,
                         std::optional<std::uint64_t> size = std::nullopt);

// What writeFileAtomically would refuse before writing, checked without
// writing anything: an empty name, a folder, a folder that does not exist
// or may not be written to, a name too long for its folder, a read-only
// file, a file system with less room than size. True when none applies.
bool checkOutputPath(const std::string& path, WriteFailure& failure,
                     std::optional<std::uint64_t> size = std::nullopt);
