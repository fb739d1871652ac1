#include "engine/alphabet.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

char asciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Index of a lower-case code in the tables, or -1.
int lowerCodeIndex(char c) {
  const char* hit = c ? std::strchr(alphabet::kLowerCodes, c) : nullptr;
  return hit ? static_cast<int>(hit - alphabet::kLowerCodes) : -1;
}

// compat[template][primer] for the four pairing template bases.
struct CompatTable {
  std::array<std::array<bool, 256>, 256> yes{};
  CompatTable() {
    const std::pair<char, const char*> rows[] = {{'A', alphabet::kCompatibleA},
                                                 {'C', alphabet::kCompatibleC},
                                                 {'G', alphabet::kCompatibleG},
                                                 {'T', alphabet::kCompatibleT}};
    for (const auto& [base, set] : rows)
      for (const char* p = set; *p; ++p)
        yes[static_cast<unsigned char>(base)][static_cast<unsigned char>(*p)] = true;
  }
};

const CompatTable& compat() {
  static const CompatTable table;
  return table;
}

}  // namespace

bool normalizePrimer(std::string& primer) {
  // Lower-casing first and then replacing each lower-case code by its
  // upper-case form touches every character at most once, so one pass that
  // counts the codes gives the same string and count as the table walk.
  std::size_t replaced = 0;
  for (char& c : primer) {
    c = asciiLower(c);
    const int k = lowerCodeIndex(c);
    if (k >= 0) {
      c = alphabet::kUpperCodes[k];
      ++replaced;
    }
  }
  return replaced == primer.size();
}

std::string reverseComplement(const std::string& primer) {
  std::string out(primer.size(), '\0');
  for (std::size_t i = 0; i < primer.size(); ++i) {
    char c = asciiLower(primer[i]);
    const int k = lowerCodeIndex(c);
    if (k >= 0) c = alphabet::kComplements[k];
    out[primer.size() - 1 - i] = c;
  }
  return out;
}

bool basesCompatible(char primerBase, char templateBase) {
  return compat().yes[static_cast<unsigned char>(templateBase)]
                     [static_cast<unsigned char>(primerBase)];
}
