// No output of a run may be one of its inputs or another of its outputs:
// writing it would replace the input before it is read, or keep only the
// last of two outputs. Checked before anything is read or written.
#pragma once

#include <span>
#include <string>

// A file of a run as the messages name it.
struct RunFile {
  // "the template", "the panel", "TSV file", "result file", ...
  std::string what;
  // The path as given; "-" is standard input (an input) or standard output
  // (an output).
  std::string path;
};

// Compares every output with every input and with every other output: by
// device and inode once symbolic links are followed (so hard links, links
// and /dev/fd names meet), and, for a file still to be made, by its path
// made absolute through the links of its folders (a link that points to no
// file yet counts as the file it points to). Only regular files can clash:
// a terminal or a pipe that is both standard input and standard output is
// not one file. False with a message that names both files.
bool checkNoClash(std::span<const RunFile> inputs, std::span<const RunFile> outputs,
                  std::string& error);
