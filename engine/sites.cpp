#include "engine/sites.h"

#include <algorithm>

#include "engine/score.h"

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
  const std::int64_t p = static_cast<std::int64_t>(primer.size());
  const std::int64_t n = static_cast<std::int64_t>(templateSequence.size());
  if (p == 0 || n - p + 1 <= 0) return;
  if (control && control->stopRequested()) return;

  const std::size_t anchorInWindow = direction == Upstream ? static_cast<std::size_t>(p - 1) : 0;
  const char anchor = primer[anchorInWindow];
  std::vector<BindingSite> found;
  for (std::int64_t i = 0; i + p <= n; ++i) {
    if (templateSequence[static_cast<std::size_t>(i) + anchorInWindow] != anchor) continue;
    const std::string_view window = templateSequence.substr(static_cast<std::size_t>(i),
                                                            static_cast<std::size_t>(p));
    const double s = bindingScore(primer, window);
    if (s >= threshold) {
      BindingSite site;
      site.window = window;
      site.primer = primer;
      site.templateNumber = templateNumber;
      site.score = s;
      site.begin = static_cast<std::int32_t>(i);
      site.end = static_cast<std::int32_t>(i + p - 1);
      site.direction = direction;
      site.primerNumber = primerNumber;
      found.push_back(site);
    }
    if (control) {
      control->eventPoint();
      // The flag can only change while an event is processed.
      if (control->stopRequested()) break;
    }
  }
  list.insertRun(found);
}
