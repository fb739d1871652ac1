/*
 * Compares a searched primer with its window base by base from the primer's 3' end; siteMismatches
 * records the number and places of the unpaired bases, while SiteFilter::keeps makes the same walk
 * and stops at the first broken limit.
 */
#include "engine/mismatches.h"

#include <charconv>

#include "engine/alphabet.h"

void siteMismatches(std::string_view searchedPrimer, std::string_view window, bool downstream,
                    SiteMismatches& out) {
  out.count = 0;
  out.nearest3Prime = 0;
  out.places.clear();
  const std::size_t n = searchedPrimer.size() < window.size() ? searchedPrimer.size() : window.size();
  // Walk from the 3' end so that the places come out ascending.
  char digits[16];
  for (std::size_t k = 0; k < n; ++k) {
    // k is the distance from the 3' end: with 20 bases, k = 0 reads index 19 for an upstream site
    // and index 0 for a downstream one.
    const std::size_t i = downstream ? k : n - 1 - k;
    if (basesCompatible(searchedPrimer[i], window[i])) continue;
    const auto place = static_cast<std::int32_t>(k + 1);
    if (out.count == 0) out.nearest3Prime = place;
    if (!out.places.empty()) out.places += ',';
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, place);
    out.places.append(digits, end);
    ++out.count;
  }
  if (out.count == 0) out.places = "-";
}

SiteMismatches siteMismatches(std::string_view searchedPrimer, std::string_view window,
                              bool downstream) {
  SiteMismatches out;
  siteMismatches(searchedPrimer, window, downstream, out);
  return out;
}

bool SiteFilter::keeps(std::string_view searchedPrimer, std::string_view window,
                       bool downstream) const {
  const std::size_t n = searchedPrimer.size() < window.size() ? searchedPrimer.size() : window.size();
  std::int32_t count = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t i = downstream ? k : n - 1 - k;
    if (basesCompatible(searchedPrimer[i], window[i])) continue;
    // k is 0-based, so clean3Prime = 3 rejects a mismatch at k = 0, 1 or 2, which are places 1 to
    // 3.
    if (static_cast<std::int64_t>(k) < clean3Prime) return false;
    if (maxMismatches >= 0 && ++count > maxMismatches) return false;
  }
  return true;
}
