// The run log of tavo-cli run --log FILE: what a run was and what it did,
// beside the tables, which stay bare for the programs that read them. A
// tab-separated file of "key<TAB>value..." lines, without a header:
//
//   program   tavo-cli VERSION (the string of --version)
//   command   the command line, shell-quoted so that it can be pasted back
//   folder    the working folder
//   started   ended: UTC, ISO 8601 (2026-12-25T14:59:22Z)
//   input     KIND PATH BYTES (one line per template file, panel, list)
//   output    KIND PATH BYTES (one line per output asked for; "-" when it
//             went to standard output or the run ended before writing)
//   templates FILES RECORDS (the template files, the templates read)
//   products  PAIR COUNT (one line per pair, in panel order)
//   error     MESSAGE (a run that failed)
//   status    the exit status
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "output/output_clash.h"

// The path that writes the log to standard error.
inline constexpr char kLogToStandardError[] = "-";

// A word as a shell reads it back: as it is when it holds only letters,
// digits and "%+,-./:=@_", else in single quotes ("''" when empty), or, when
// it holds control characters, as $'...' with them escaped (\n, \t, \xHH),
// so that the quoted word is one line.
std::string shellQuoted(const std::string& word);

class RunLog {
 public:
  // path: the log ("-": standard error); args: the arguments after "run".
  // The start time and the working folder are taken now.
  RunLog(std::string path, const std::vector<std::string>& args);

  const std::string& path() const { return path_; }
  // What the clash checks see: nothing for standard error.
  bool isFile() const { return path_ != kLogToStandardError; }

  void setFiles(std::vector<RunFile> inputs, std::vector<RunFile> outputs) {
    inputs_ = std::move(inputs);
    outputs_ = std::move(outputs);
  }
  // The templates read and the products listed per pair.
  void setCounts(std::uint64_t records,
                 std::vector<std::pair<std::string, std::uint64_t>> products) {
    records_ = records;
    products_ = std::move(products);
  }
  void setError(std::string message) { error_ = std::move(message); }
  // The outputs were written (some may have failed): their sizes are
  // logged; before, each is "-".
  void setOutputsWritten() { written_ = true; }

  // Writes the log with the end time and status, atomically (a failed write
  // leaves an earlier file as it was). False with a message naming the log.
  bool write(int status, std::string& error) const;

 private:
  std::string path_;
  std::string command_;
  std::string folder_;
  std::time_t started_;
  std::vector<RunFile> inputs_, outputs_;
  std::uint64_t records_ = 0;
  std::vector<std::pair<std::string, std::uint64_t>> products_;
  std::string error_;
  bool written_ = false;
};
