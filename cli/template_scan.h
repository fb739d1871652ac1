// A look at the first bytes of a template file before a run reads it:
// whether its text looks like nucleotide FASTA at all. (Whether it holds
// several records is seen by the run's own reading: see record_count.h.)
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct TemplateScan {
  bool scanned = false;  // false for standard input, pipes and devices
  // From the first 64 KiB of text: most letters of the sequence lines are
  // not nucleotide codes (a protein FASTA).
  bool protein = false;
  // The first line is not a header and reads like a path ("genomes/a.fna").
  bool fileNameLine = false;
};

// Scans a regular file (standard input and other streams are not scanned:
// reading them here would take what they hold). Only the first 64 KiB of
// the text are looked at. A file the opener refuses, and damage, are left
// for the run to report with its own message.
TemplateScan scanTemplate(const std::string& path);

// The verdict on the sniffed text: fewer than half of the letters of its
// lines that are not headers (">") are A C G T U N, of at least 20 letters.
bool looksLikeProtein(std::string_view text);
