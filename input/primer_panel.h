// A primer panel: many pairs run over the same templates with the same
// settings. Its text has one pair a line,
//
//   name  primer1  primer2  [min  max]
//
// separated by tabs or blanks; "#" starts a comment that runs to the end of
// the line, and lines with nothing else are skipped. A line's own min and max
// replace the run's product bounds for that pair.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "settings/primers.h"
#include "settings/run_settings.h"

// The characters a pair name may hold; "." and ".." are not names.
bool isSafePairName(std::string_view name);
// The longest name: NAME.txt still fits a file name of 255 bytes.
inline constexpr std::size_t kMaxPairNameBytes = 251;

// Parses the whole panel into pairs whose names are safe file names (the
// pair's result file is NAME.txt), with the primers as written. A line that cannot be used (a missing or extra
// field, an unsafe or repeated name, a primer with a character outside the
// nucleotide codes, a bound that is not a number or out of range) fails
// it: false, with error "line N: ..." naming the value and the dialog's
// message for it. Without a line's own bounds a pair takes those of
// settings. An empty panel is refused too.
bool parsePanel(std::string_view text, const RunSettings& settings, std::vector<PrimerPair>& pairs,
                std::string& error);
