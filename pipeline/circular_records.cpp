/*
 * Finds the products that a record read as a circle has across its end, by running the ordinary
 * linear search on a short string cut from the record's two ends. Header text and mode decide
 * whether a record qualifies; the junction built from it then feeds the search and prediction, and
 * a crossing test filters what comes out. Positions stay in junction coordinates until the last
 * conversion, which must come after the crossing test because that test compares against the
 * junction's middle.
 */
#include "pipeline/circular_records.h"

#include <algorithm>
#include <cstdint>

#include "engine/site_scan.h"
#include "engine/sites.h"

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool wordChar(char c) {
  c = lower(c);
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// Where `word` (lower case) stands in text at `at`, in any case.
bool matchesAt(std::string_view text, std::size_t at, std::string_view word) {
  if (text.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (lower(text[at + i]) != word[i]) return false;
  return true;
}

// Whether word occurs in text, in any case; whole: not inside a longer word.
bool contains(std::string_view text, std::string_view word, bool whole) {
  // Adding word.size() to at, instead of subtracting it from text.size(), keeps a text shorter
  // than the word from wrapping the unsigned size; it also gives matchesAt the at <= text.size()
  // it relies on.
  for (std::size_t at = 0; at + word.size() <= text.size(); ++at) {
    if (!matchesAt(text, at, word)) continue;
    if (!whole) return true;
    const bool before = at > 0 && wordChar(text[at - 1]);
    const bool after = at + word.size() < text.size() && wordChar(text[at + word.size()]);
    // An occurrence inside a longer word does not end the search: in "xcircular=true
    // circular=true" the first is passed over and the second matches.
    if (!before && !after) return true;
  }
  return false;
}

}  // namespace

bool headerMarksCircular(std::string_view header) {
  return contains(header, "circular=true", true) || contains(header, "circular=yes", true) ||
         contains(header, "[topology=circular]", false);
}

bool searchedAsCircle(Circular mode, std::string_view header) {
  return mode == Circular::All || (mode == Circular::Marked && headerMarksCircular(header));
}

CircleJunction makeJunction(std::string_view record, std::size_t reach) {
  CircleJunction j;
  const std::size_t n = record.size();
  // A wrapped end is below n + reach.
  if (n == 0 || n > static_cast<std::size_t>(INT32_MAX) - std::min<std::size_t>(reach, INT32_MAX))
    return j;
  j.length = n;
  // With n = 10 and reach = 4 the junction is bases 6..9 then 0..3; with n = 3 it is the whole
  // record twice.
  j.half = std::min(n, reach);
  j.bases.reserve(2 * j.half);
  j.bases.append(record.substr(n - j.half));
  j.bases.append(record.substr(0, j.half));
  return j;
}

std::vector<Product> junctionProducts(const CircleJunction& junction, std::vector<SearchJob> jobs,
                                      const std::vector<const sitescan::ScanPlan*>& plans,
                                      std::int32_t templateNumber, std::int64_t minProduct,
                                      std::int64_t maxProduct, double paThreshold,
                                      PaFormula formula, RunControl* control) {
  std::vector<Product> kept;
  if (junction.half == 0 || jobs.empty()) return kept;
  for (SearchJob& job : jobs) {
    // The products' windows view these bases, so the junction must outlive the returned products.
    job.sequence = junction.bases;
    job.templateNumber = templateNumber;
  }
  // Each search's sites in ascending order, into its direction's list in
  // the order of the searches, as the line's are.
  SiteList lists[2];  // upstream, downstream
  std::vector<std::vector<SiteList::Packed>> runs(jobs.size());
  sitescan::searchTogether(jobs.data(), plans.data(), jobs.size(), 0,
                           static_cast<std::int64_t>(junction.bases.size()),
                           [&](std::size_t k, const std::vector<BindingSite>& found) {
                             SiteList& list = lists[jobs[k].direction == Upstream ? 0 : 1];
                             for (const BindingSite& s : found) runs[k].push_back(list.pack(s));
                           });
  for (std::size_t k = 0; k < jobs.size(); ++k)
    lists[jobs[k].direction == Upstream ? 0 : 1].insertPackedRun(runs[k]);
  ProductList fresh;
  predictProducts(lists[0], lists[1], fresh, templateNumber, minProduct, maxProduct, paThreshold,
                  formula, control);
  for (const Product& p : fresh.ordered())
    if (acrossOrigin(p, junction)) kept.push_back(p);
  // Restores the order of making, which ordered() need not follow.
  std::sort(kept.begin(), kept.end(),
            [](const Product& a, const Product& b) { return a.insertion < b.insertion; });
  return kept;
}

bool acrossOrigin(const Product& p, const CircleJunction& junction) {
  const std::int64_t n = static_cast<std::int64_t>(junction.length);
  const std::int64_t mid = static_cast<std::int64_t>(junction.half);
  if (p.length > n) return false;
  // The upstream site begins at the product's begin, the downstream one
  // ends at its end; either may reach beyond the other end of the product.
  const std::int64_t first = std::min<std::int64_t>(
      p.begin, static_cast<std::int64_t>(p.end) - static_cast<std::int64_t>(p.downLength) + 1);
  const std::int64_t last = std::max<std::int64_t>(
      p.end, static_cast<std::int64_t>(p.begin) + static_cast<std::int64_t>(p.upLength) - 1);
  // The sites count too: with half 4, a product at 2..3 whose upstream site is 3 long reaches
  // position 4 and is kept. The span limit stops a product and its sites from using a base of the
  // circle twice.
  return first < mid && last >= mid && last - first + 1 <= n;
}

void toRecordPositions(Product& p, const CircleJunction& junction) {
  const std::int64_t n = static_cast<std::int64_t>(junction.length);
  const std::int64_t mid = static_cast<std::int64_t>(junction.half);
  // With n = 10 and half = 4, begin 2 and length 4 become 8..11, that is bases 8, 9, 0, 1. A begin
  // at or past the middle occurs when only the downstream site reaches back over the origin.
  const std::int64_t begin = p.begin < mid ? p.begin + n - mid : p.begin - mid;
  p.begin = static_cast<std::int32_t>(begin);
  p.end = static_cast<std::int32_t>(begin + p.length - 1);
}
