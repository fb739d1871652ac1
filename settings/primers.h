// A primer pair as given, and a primer as the searches take it.
#pragma once

#include <cstdint>
#include <string>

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
