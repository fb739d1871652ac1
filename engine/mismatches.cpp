#include "engine/mismatches.h"

#include "engine/alphabet.h"

SiteMismatches siteMismatches(std::string_view searchedPrimer, std::string_view window,
                              bool downstream) {
  SiteMismatches out;
  const std::size_t n = searchedPrimer.size() < window.size() ? searchedPrimer.size() : window.size();
  // Walk from the 3' end so that the places come out ascending.
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t i = downstream ? k : n - 1 - k;
    if (basesCompatible(searchedPrimer[i], window[i])) continue;
    const auto place = static_cast<std::int32_t>(k + 1);
    if (out.count == 0) out.nearest3Prime = place;
    if (!out.places.empty()) out.places += ',';
    out.places += std::to_string(place);
    ++out.count;
  }
  if (out.count == 0) out.places = "-";
  return out;
}
