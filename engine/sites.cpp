#include "engine/sites.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "engine/site_scan.h"

SiteList::Packed SiteList::pack(const BindingSite& site) {
  Kind k;
  k.windowBase = reinterpret_cast<std::uintptr_t>(site.window.data()) -
                 static_cast<std::uintptr_t>(static_cast<std::intptr_t>(site.begin));
  k.primer = site.primer;
  k.templateNumber = site.templateNumber;
  k.direction = site.direction;
  k.primerNumber = site.primerNumber;
  k.windowLength = static_cast<std::uint32_t>(site.window.size());
  k.endOffset = static_cast<std::int64_t>(site.end) - site.begin;
  auto same = [&](const Kind& o) {
    return o.windowBase == k.windowBase && o.primer.data() == k.primer.data() &&
           o.primer.size() == k.primer.size() && o.templateNumber == k.templateNumber &&
           o.direction == k.direction && o.primerNumber == k.primerNumber &&
           o.windowLength == k.windowLength && o.endOffset == k.endOffset;
  };
  // The sites of one search share one kind: try the last one first.
  if (lastKind_ >= kinds_.size() || !same(kinds_[lastKind_])) {
    std::uint32_t i = 0;
    while (i < kinds_.size() && !same(kinds_[i])) ++i;
    if (i == kinds_.size()) kinds_.push_back(k);
    lastKind_ = i;
  }
  return Packed{site.score, site.end, lastKind_};
}

void SiteList::insert(const BindingSite& site) {
  const Packed p = pack(site);
  auto at = std::lower_bound(sites_.begin(), sites_.end(), site.begin,
                             [this](const Packed& s, std::int32_t b) { return beginOf(s) < b; });
  sites_.insert(at, p);
}

void SiteList::insertRun(std::vector<BindingSite>& run) {
  std::vector<Packed> packed;
  packed.reserve(run.size());
  for (const BindingSite& s : run) packed.push_back(pack(s));
  run.clear();
  insertPackedRun(packed);
}

void SiteList::insertPackedRun(std::vector<Packed>& run) {
  if (run.empty()) return;
  if (sites_.empty()) {
    sites_.swap(run);
    sites_.shrink_to_fit();
    run.clear();
    return;
  }
  if (beginOf(sites_.back()) < beginOf(run.front())) {
    sites_.insert(sites_.end(), run.begin(), run.end());
    run.clear();
    return;
  }
  // std::merge takes from the first range on ties, so new sites go before
  // old sites with the same begin.
  std::vector<Packed> merged;
  merged.reserve(sites_.size() + run.size());
  std::merge(run.begin(), run.end(), sites_.begin(), sites_.end(), std::back_inserter(merged),
             [this](const Packed& a, const Packed& b) { return beginOf(a) < beginOf(b); });
  sites_.swap(merged);
  run.clear();
}

void searchBindingSites(SiteList& list, std::string_view templateSequence,
                        std::int32_t templateNumber, std::int32_t direction,
                        std::string_view primer, double threshold,
                        std::int32_t primerNumber, RunControl* control) {
  // The windows in blocks, so that only one block's sites are ever held
  // as BindingSite records; the search's run is kept packed.
  constexpr std::int64_t kBlock = 1 << 16;
  const std::int64_t windows =
      static_cast<std::int64_t>(templateSequence.size()) - static_cast<std::int64_t>(primer.size()) + 1;
  if (primer.empty() || windows <= 0) return;
  std::vector<BindingSite> found;
  std::vector<SiteList::Packed> run;
  // One plan for the whole search (building it costs about P^2 bound
  // evaluations, as much as scanning tens of thousands of windows).
  std::optional<sitescan::ScanPlan> plan;
  if (sitescan::usesPlan(primer.size(), windows)) plan.emplace(primer, direction, threshold);
  for (std::int64_t first = 0; first < windows; first += kBlock) {
    const std::int64_t end = std::min(windows, first + kBlock);
    found.clear();
    const bool finished =
        plan ? sitescan::findSites(sitescan::bestKernel(), *plan, found, templateSequence,
                                   templateNumber, direction, primer, primerNumber, control, first,
                                   end)
             : sitescan::findSites(found, templateSequence, templateNumber, direction, primer,
                                   threshold, primerNumber, control, first, end);
    for (const BindingSite& s : found) run.push_back(list.pack(s));
    if (!finished) break;  // stopped: the sites found so far stay, in order
  }
  list.insertPackedRun(run);
}
