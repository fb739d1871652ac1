// Reading a template sequence file whole into a TemplateRecord: the file is
// opened and examined by input/template_open.h, its bytes are read, unpacked
// when compressed (input/decompress.h) and parsed (input/template_parse.h).
// checkTemplate (input/template_open.h) tells what it would refuse before.
#pragma once

#include <string>

#include "pipeline/task_pool.h"
#include "input/template_open.h"
#include "input/template_parse.h"
#include "input/template_record.h"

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
