// A primer pair as given, and a primer as the searches take it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// One pair of a panel.
struct PrimerPair {
  std::string name;
  std::string primer1;  // as typed
  std::string primer2;
  std::uint32_t minProduct = 200;
  std::uint32_t maxProduct = 3200;
};

// The messages of a primer with a letter that is none of the IUPAC codes.
inline constexpr char kPrimer1Unrecognized[] =
    "Primer1 sequence contain unrecognized character, please check it.";
inline constexpr char kPrimer2Unrecognized[] =
    "Primer2 sequence contain unrecognized character, please check it.";

// A primer as the run searches it: normalizePrimer, then upper case. False
// when a letter is none of the codes.
bool primerAsSearched(std::string primer, std::string& out);

// The command line's message of a primer that bool primerAsSearched refuses:
// its first letter that no code stands for, with its place (from 1), and the
// codes that are taken; empty when the primer is read. who names the primer
// ("--primer1:", "primer 1"): WHO "ACGTZ" has "Z" at position 5; primers use
// A C G T U and the IUPAC codes R Y S W K M B D H V N. The primer's bytes are
// as given: a caller that shows them on a terminal escapes them.
std::string primerLetterProblem(std::string_view who, const std::string& primer);
