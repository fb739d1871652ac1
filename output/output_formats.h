// The registry of a run's output formats: one row per format says what the
// format writes (its formatter), how messages name its file, how the command
// line asks for it and what the help text says of it. The command-line
// parser, its checks, the writing of the outputs, --help and the man page all
// go through the rows, so a new format is its formatter and one row here.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "output/run_result.h"

// Whether a format writes one file per pair or one file for every pair.
enum class OutputScope {
  // One file per pair: the pair's own (a run of one pair), or the pair's
  // NAME + folderSuffix in a panel's output folder.
  EachPair,
  // One file holding every pair's products, pair by pair in panel order.
  AllPairs,
};

struct OutputFormat {
  const char* name;         // the row's name ("tsv")
  // The command-line option that names the file, or null when the option
  // belongs to the settings table (the result file: --output).
  const char* option;
  const char* placeholder;  // the option's value in the help text ("FILE")
  // The help text's description of the option, as its lines stand after the
  // option's column (the help generator indents the later lines).
  const char* help;
  OutputNames names;  // "Cannot write <names.file> ...": "TSV file", "the TSV table"
  OutputScope scope;
  const char* folderSuffix;  // EachPair: the file name's end in a folder (".txt")
  OutputFormatter format;
  // Text taken from the user's files is escaped on a terminal (set on the
  // sink by the writer).
  // True when the output of several pairs is the output of none followed by
  // each pair's output less that beginning (no row depends on another
  // pair's): the writer may then format blocks of pairs on several threads.
  bool joinsByPair;
};

// Every format, in the order the outputs are written and listed.
std::span<const OutputFormat> outputFormats();
// The row of a command-line option, or null.
const OutputFormat* outputFormatByOption(std::string_view option);
// The row's number in outputFormats().
std::size_t outputFormatIndex(const OutputFormat& format);
// The result file's row (the first).
const OutputFormat& resultFileFormat();

// The options of the formats of one scope, for messages and help:
// "--tsv, --bed or --fasta" (joint "or") or "--tsv, --bed and --fasta"
// ("and"); with placeholders, "--tsv FILE, --bed FILE or --fasta FILE".
std::string outputOptionList(OutputScope scope, const char* joint, bool placeholders = false);

// Replaces the help text's placeholders of the outputs by the registry's
// text:
//   "{outputs:items}"      one item line per option of an AllPairs format,
//                          in the help text's layout ("  --tsv FILE  ...");
//   "{outputs:synopsis}"   "[--tsv FILE] [--bed FILE] [--fasta FILE]";
//   "{outputs:or}", "{outputs:and}"  the options listed as above.
// Sets error for an unknown key of "outputs".
std::string expandOutputPlaceholders(const std::string& text, std::string& error);
