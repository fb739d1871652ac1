#include "engine/sites.h"

#include <algorithm>
#include <limits>

#include "engine/site_scan.h"

void SiteList::insert(const BindingSite& site) {
  auto at = std::lower_bound(sites_.begin(), sites_.end(), site.begin,
                             [](const BindingSite& s, std::int32_t b) { return s.begin < b; });
  sites_.insert(at, site);
}

void SiteList::insertRun(std::vector<BindingSite>& run) {
  if (run.empty()) return;
  if (sites_.empty() || sites_.back().begin < run.front().begin) {
    sites_.insert(sites_.end(), run.begin(), run.end());
    run.clear();
    return;
  }
  // std::merge takes from the first range on ties, so new sites go before
  // old sites with the same begin.
  scratch_.clear();
  scratch_.reserve(sites_.size() + run.size());
  std::merge(run.begin(), run.end(), sites_.begin(), sites_.end(), std::back_inserter(scratch_),
             [](const BindingSite& a, const BindingSite& b) { return a.begin < b.begin; });
  sites_.swap(scratch_);
  scratch_.clear();
  scratch_.shrink_to_fit();
  run.clear();
}

void searchBindingSites(SiteList& list, std::string_view templateSequence,
                        std::int32_t templateNumber, std::int32_t direction,
                        std::string_view primer, double threshold,
                        std::int32_t primerNumber, RunControl* control) {
  std::vector<BindingSite> found;
  sitescan::findSites(found, templateSequence, templateNumber, direction, primer, threshold,
                      primerNumber, control, 0, std::numeric_limits<std::int64_t>::max());
  // Sites found before a stop stay, in order.
  list.insertRun(found);
}
