// Where a binding site's primer does not pair with the template: the number
// of such positions and their places counted from the primer's 3' end, the
// end a polymerase extends and where a mismatch matters most.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// A site's primer as it was searched (the primer itself for an upstream site,
// its reverse complement for a downstream one) set against the site's window,
// position by position, with the pairing rule of the score (basesCompatible).
// For an upstream site the primer's 3' base is the window's last; for a
// downstream site the reverse complement's first base is the primer's 3'
// base. Both views must have the same length.
struct SiteMismatches {
  std::int32_t count = 0;
  // The places, 1 being the 3' base, ascending and comma-separated; "-" when
  // every position pairs.
  std::string places;
  // The place nearest the 3' end, 0 when every position pairs.
  std::int32_t nearest3Prime = 0;
};

SiteMismatches siteMismatches(std::string_view searchedPrimer, std::string_view window,
                              bool downstream);
// The same into out, reusing its places' room (a table writes many).
void siteMismatches(std::string_view searchedPrimer, std::string_view window, bool downstream,
                    SiteMismatches& out);

// The site filters of a run: a product is kept when each of its two sites
// has at most maxMismatches positions that do not pair (-1: any number) and
// none among its clean3Prime positions nearest the 3' end (0: anywhere).
struct SiteFilter {
  std::int32_t maxMismatches = -1;
  std::int32_t clean3Prime = 0;
  bool active() const { return maxMismatches >= 0 || clean3Prime > 0; }
  // The test of one site, views as for siteMismatches; counts without
  // forming the places.
  bool keeps(std::string_view searchedPrimer, std::string_view window, bool downstream) const;
};
