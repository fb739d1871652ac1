// The templates of one template file, one after another: the whole file as
// one template, or each FASTA record as a template of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pipeline/task_pool.h"
#include "input/template_record.h"

// How the templates of a file are formed.
//
// Whole file: the file is one template, read by readTemplate (the 2 GiB cap
// per file holds).
//
// Each record: a record starts at each line that begins with ">" and ends
// where the next one starts; each record is parsed as if its bytes, from its
// ">" line up to the next ">" line, were a file of their own. A file whose
// first byte is not ">" is one template, exactly as the whole-file reading
// gives it. Files of any size are read, as they stream (compressed ones
// inflated on the way); a single record of 2 GiB or more is refused.
enum class TemplateSplit { WholeFile, EachRecord };

// The message of a record that is too large: names the file, the record's
// number (from 1) in the file and its name.
std::string recordTooLargeMessage(const std::string& path, std::uint64_t recordNumber,
                                  const std::string& name);
// Why a whole-file template is refused for its size (without the file name).
std::string wholeTooLargeWhat(bool compressed);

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
