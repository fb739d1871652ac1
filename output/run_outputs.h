// The outputs a run is asked for, in the terms of the registry of formats:
// which files, their checks before the run (they can be written, none is an
// input or another output) and their writing. Nothing of the command line:
// the dialog can ask for outputs the same way.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "output/output_clash.h"
#include "output/output_formats.h"

class RunControl;
class TaskPool;

struct OutputRequest {
  // One path per row of outputFormats(): empty when not asked for, "-" for
  // standard output. An EachPair format's path is the file of a run of one
  // pair.
  std::vector<std::string> paths = std::vector<std::string>(outputFormats().size());
  // A panel's folder: the file of each pair of every EachPair format, as
  // DIR/NAME + the format's folderSuffix; made when it does not exist.
  std::string outputDir;
  // A file of every pair of about fewer bytes than this is formatted on the
  // writing thread, a larger one on the pool given to writeOutputs (its
  // threads, started for it, cost more than the two passes over 100 pairs'
  // 1.5 MB table: 2 to 3 ms against 0.7). 0: on the pool whenever one is
  // given.
  std::uint64_t oneThreadBytes = 4u << 20;

  std::string& path(const OutputFormat& f) { return paths[outputFormatIndex(f)]; }
  const std::string& path(const OutputFormat& f) const { return paths[outputFormatIndex(f)]; }
  // Whether a file of a format of that scope is asked for.
  bool any(OutputScope scope) const;
};

// Every file the request writes, named as the messages name them: the
// formats' files, then the folder's files of each pair.
std::vector<RunFile> outputFiles(const OutputRequest& request,
                                 std::span<const std::string> pairNames);

// The folders the request writes files into, each once, in the order of its
// files (the folder of a panel's files last; none for standard output or a
// device): where a run's spill file goes first, as the outputs must find
// room there anyway.
std::vector<std::string> outputFolders(const OutputRequest& request);

// An output that is one of the inputs or another output (checkNoClash over
// outputFiles); false with the message that names both.
bool checkOutputClashes(const OutputRequest& request, std::span<const std::string> pairNames,
                        std::span<const RunFile> inputs, std::string& error);

// What writeOutputs would refuse before a byte is written (a folder in place
// of a file, a missing or read-only folder, a read-only file, a name too
// long); false with the message it would give. The files of a folder that
// does not exist yet are not checked: it is made when they are written.
bool checkOutputs(const OutputRequest& request, std::span<const std::string> pairNames,
                  std::string& error);

// Writes every output asked for: a file through writeFileAtomically, the
// folder's files all at once through writeFilesAtomically (on the pool's
// threads, when one is given), so that the folder is all new or, on a
// failure or a signal, as it was. Each failure goes to report with the
// file's name and the reason, and the other outputs are written all the
// same. True when every output was written.
// check, when given, is called at the formatters' event points (every
// kWriteCheckPoints products of each file, on the thread that writes it); it
// may throw (the memory watch's std::bad_alloc), which ends the writing: the
// file being written is removed, a folder's files all, and the exception
// goes to the caller.
bool writeOutputs(const OutputRequest& request, std::span<const NamedResult> pairs, TaskPool* pool,
                  const std::function<void(const std::string&)>& report,
                  const std::function<void()>& check = {});
inline constexpr std::uint32_t kWriteCheckPoints = 256;

// The product tables written beside a result file (the dialog's "Also write
// product tables"): NAME.tsv, NAME.bed and NAME.fa, NAME being the result
// file's path without its extension (the whole path when its name has none:
// "out" gives "out.tsv"). The result file's own row is set too, so that the
// checks above see it among the outputs; a result file named "x.tsv" thus
// clashes with its TSV table.
OutputRequest tablesBeside(const std::string& resultPath);

// Writes the result file (through the formatter of resultFileFormat(), with
// control's event points) and every other file of the request as one set:
// all new, or all as they were when one fails. False with the message that
// names the file and the reason.
// check: as for writeOutputs, at the tables' event points (the result
// file's are control's).
bool writeOutputSet(const OutputRequest& request, std::span<const NamedResult> resultFile,
                    std::span<const NamedResult> tables, RunControl* control,
                    std::string& error, const std::function<void()>& check = {});
