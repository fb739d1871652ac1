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
