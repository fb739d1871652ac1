// The templates of one template file, one after another: the whole file as
// one template (readTemplate), or each FASTA record as a template of its own
// (split by the record splitter of input/record_split.h, as the streamed
// run splits them). TemplateSplit tells which (input/template_open.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "input/template_open.h"
#include "input/template_record.h"
#include "pipeline/task_pool.h"

class TemplateStream {
 public:
  TemplateStream();
  ~TemplateStream();
  TemplateStream(const TemplateStream&) = delete;
  TemplateStream& operator=(const TemplateStream&) = delete;

  // Opens the file ("-": standard input). False with a message naming the
  // file when it cannot be opened. pool (may be null): threads for reading
  // and cleaning a large whole file, as readTemplate takes them.
  bool open(const std::string& path, TemplateSplit split, std::string& error,
            TaskPool* pool = nullptr);

  // The next template of the file into record. False at the end of the file
  // (error empty) or on failure (error names the file, and for a record too
  // large its number and name). Every template of a file that holds any
  // bytes is given; an empty file gives one empty template.
  bool next(TemplateRecord& record, std::string& error);

  // The bytes taken from the file so far (as stored: compressed when the
  // file is) and its size (0 when it has none: a pipe).
  std::uint64_t bytesRead() const;
  std::uint64_t fileSize() const;

  // Records are read in pieces of this many bytes (tests make it small so
  // that record borders fall everywhere).
  void setPieceBytes(std::size_t bytes);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Every template of the file, in order, appended to records. False with the
// message on failure (records then holds those read before it).
bool readTemplates(const std::string& path, TemplateSplit split,
                   std::vector<TemplateRecord>& records, std::string& error);
