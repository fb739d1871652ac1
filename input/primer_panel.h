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
#include <unordered_map>
#include <vector>

#include "settings/primers.h"
#include "settings/run_settings.h"

// The characters a pair name may hold; "." and ".." are not names.
bool isSafePairName(std::string_view name);
// The longest name: NAME.txt still fits a file name of 255 bytes.
inline constexpr std::size_t kMaxPairNameBytes = 251;

// The most bytes of one line of a panel (without its line end): a line is
// a name and two primers; anything longer is not a panel (an endless line,
// such as /dev/zero's, ends the reading there).
inline constexpr std::size_t kMaxPanelLineBytes = std::size_t(1) << 20;

// Reads a panel line by line into pairs whose names are safe file names
// (the pair's result file is NAME.txt), with the primers as written. A line
// that cannot be used (longer than maxLineBytes, a missing or extra field,
// an unsafe or repeated name, a primer with a character outside the
// nucleotide codes, a bound that is not a number or out of range) fails it:
// false, with error "line N: ..." naming the value and what is taken (a
// primer's letter with its place, as primerLetterProblem names it; a bound
// with the dialog's message). Without a line's own bounds a pair takes those of settings.
class PanelReader {
 public:
  explicit PanelReader(const RunSettings& settings, std::size_t maxLineBytes = kMaxPanelLineBytes);
  // The next line, without its line feed.
  bool line(std::string_view line, std::string& error);
  // The pairs read; an empty panel is refused.
  bool finish(std::vector<PrimerPair>& pairs, std::string& error);

 private:
  const RunSettings& settings_;
  std::size_t maxLineBytes_;
  std::vector<PrimerPair> pairs_;
  std::unordered_map<std::string, int> lineOfName_;
  int lineNumber_ = 0;
};

// The whole panel's text through a PanelReader.
bool parsePanel(std::string_view text, const RunSettings& settings, std::vector<PrimerPair>& pairs,
                std::string& error, std::size_t maxLineBytes = kMaxPanelLineBytes);

// The panel at path ("-": standard input), read and parsed line by line, so
// that a line is never held beyond maxLineBytes. False with a message that
// names the file and the line: "panel \"p.txt\", line 3: ..." or "cannot
// read the panel \"p.txt\": <reason>.".
bool readPanel(const std::string& path, const RunSettings& settings,
               std::vector<PrimerPair>& pairs, std::string& error,
               std::size_t maxLineBytes = kMaxPanelLineBytes);
