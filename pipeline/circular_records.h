// Records searched as circles. A circular record of n bases is searched as a
// line first; then its junction, the last `half` bases followed by the first
// `half`, is searched with the same searches, and of the junction's products
// only those that reach across the middle (the record's origin) are kept:
// each of them is one the line cannot form, and none repeats one of the
// line's. half = min(n, reach), reach the most a product spans with its
// sites (the longest product and the longest primer, or two primers where
// sites are longer than their product), so every product and every pair of
// sites across the origin lies within the junction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/products.h"
#include "engine/scan_plan.h"
#include "engine/search_job.h"
#include "settings/run_settings.h"

struct CircleJunction {
  std::string bases;       // the record's last `half` bases, then its first `half`
  std::size_t half = 0;    // junction position `half` is the record's position 0
  std::size_t length = 0;  // the record's
};

// Whether a record's header marks it circular: a word "circular=true" or
// "circular=yes" (any case), or "[topology=circular]" (any case).
bool headerMarksCircular(std::string_view header);

// Whether a record with this header is searched as a circle under the mode.
bool searchedAsCircle(Circular mode, std::string_view header);

// The junction of a record; reach: the most bases a product spans with its
// sites (longest product + longest primer, at least two longest primers). Empty (half 0) for an empty
// record, or one whose wrapped coordinates would not fit 32 bits.
CircleJunction makeJunction(std::string_view record, std::size_t reach);

// The products of one pair on the junction that lie across the origin, in
// the order the prediction made them, in junction coordinates (their windows
// view the junction's bases). jobs: the pair's searches that are made (their
// sequence is set here), plans: theirs (null: the literal loop).
std::vector<Product> junctionProducts(const CircleJunction& junction, std::vector<SearchJob> jobs,
                                      const std::vector<const sitescan::ScanPlan*>& plans,
                                      std::int32_t templateNumber, std::int64_t minProduct,
                                      std::int64_t maxProduct, double paThreshold,
                                      PaFormula formula, RunControl* control);

// Whether a junction product reaches across the origin, the span of the
// product and of its two sites together, and spans no more than the record
// (a product longer than the record is not formed).
bool acrossOrigin(const Product& product, const CircleJunction& junction);

// A junction product in the record's coordinates: begin in 0 .. n - 1 and
// end = begin + length - 1, n or more when the product wraps.
void toRecordPositions(Product& product, const CircleJunction& junction);
