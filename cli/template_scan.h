// A look at a template file before a run reads it: how many FASTA records
// it holds, and whether its text looks like nucleotide FASTA at all.
#pragma once

#include <cstdint>
#include <string>

struct TemplateScan {
  // The records of a FASTA file as each-record reading splits it (the
  // opener's layout and the record splitter of input/): 0 for a file that
  // is not FASTA records (it is one template either way). A compressed file
  // is inflated only up to its second record, so that a one-record file
  // costs one pass and a many-record one stops early: then records is 2 and
  // `atLeast` is set.
  std::uint64_t records = 0;
  bool atLeast = false;
  bool scanned = false;  // false for standard input, pipes and devices
  // From the first 64 KiB of text: most letters of the sequence lines are
  // not nucleotide codes (a protein FASTA).
  bool protein = false;
  // The first line is not a header and reads like a path ("genomes/a.fna").
  bool fileNameLine = false;
};

// Scans a regular file (standard input and other streams are not scanned:
// reading them here would take what they hold). Without countRecords only
// the first 64 KiB are looked at (records stays 0). A file the opener
// refuses, and damage, are left for the run to report with its own message.
TemplateScan scanTemplate(const std::string& path, bool countRecords = true);
