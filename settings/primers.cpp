/*
 * Upper-cases a typed primer for the searches and words the refusal of a bad one by running the
 * same test again on one letter at a time, so message and test follow one rule.
 */
#include "settings/primers.h"

#include "engine/alphabet.h"

bool primerAsSearched(std::string primer, std::string& out) {
  if (!normalizePrimer(primer)) return false;
  for (char& c : primer)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  out = std::move(primer);
  return true;
}

std::string primerLetterProblem(std::string_view who, const std::string& primer) {
  std::string searched;
  if (primerAsSearched(primer, searched)) return {};
  constexpr std::string_view kCodes =
      "; primers use A C G T U and the IUPAC codes R Y S W K M B D H V N";
  const std::string shown = std::string(who) + " \"" + primer + "\"";
  for (std::size_t i = 0; i < primer.size(); ++i) {
    if (primerAsSearched(std::string(1, primer[i]), searched)) continue;
    return shown + " has \"" + primer[i] + "\" at position " + std::to_string(i + 1) +
           std::string(kCodes);
  }
  // Reached when each letter passes by itself but the primer as a whole was refused, so no
  // position can be named.
  return shown + " is not a primer" + std::string(kCodes);
}
