// Reading a template sequence file into a TemplateRecord: the file's bytes
// are read, unpacked when compressed (input/decompress.h) and parsed
// (input/template_parse.h, with the header split of input/template_header.h).
#pragma once

#include <sys/stat.h>

#include <string>

#include "pipeline/task_pool.h"
#include "input/template_parse.h"
#include "input/template_record.h"

// The path that stands for standard input (the command line's "-"; the
// file choosers only give absolute paths).
inline constexpr char kStandardInputPath[] = "-";

// The message of a template file that cannot be read: "Cannot read template
// file \"PATH\": WHAT." (or, for "-", "Cannot read the template from
// standard input: WHAT."), with strerror(err) in brackets when err is set.
std::string templateReadMessage(const std::string& path, const std::string& what, int err = 0);

// Opens a template file to read it ("-": a duplicate of standard input) and
// examines it into st: the descriptor, which the caller closes, or -1 with
// error naming the file and the reason when it cannot be opened or examined
// or is a folder.
int openTemplateFile(const std::string& path, struct stat& st, std::string& error);

// Reads the file whole and parses it. A file compressed with gzip, xz,
// bzip2 or zstd (recognised by its first bytes, not its name) is
// decompressed first and its text parsed. On failure (also a corrupt or
// truncated compressed file, a zip archive, data compressed twice) returns
// false and sets error to a message that names the file and the reason;
// record is untouched.
// With a pool, a large regular file is read in pieces at once and cleaned
// in chunks on it; the record is the same.
bool readTemplate(const std::string& path, TemplateRecord& record, std::string& error,
                  TaskPool* pool = nullptr);

// What readTemplate would refuse before reading, checked without reading: a
// file that does not exist or may not be opened, a folder, a file of 2 GiB
// or more (when sizeCapped: a file read whole as one template); with
// readTemplate's messages. Standard input, pipes and devices are not opened
// here (that could take what they hold). True when none applies.
bool checkTemplate(const std::string& path, std::string& error, bool sizeCapped = true);
