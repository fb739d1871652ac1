#include "settings/primers.h"

#include "engine/alphabet.h"

bool primerAsSearched(std::string primer, std::string& out) {
  if (!normalizePrimer(primer)) return false;
  for (char& c : primer)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  out = std::move(primer);
  return true;
}
