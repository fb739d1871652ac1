/*
 * Keeps binding sites in packed form and fills a list from a search. pack splits a site into its
 * own values and an index into kinds_, the table of shared parts, which beginOf needs to recover a
 * site's begin. searchBindingSites packs what the scan reports into a separate run, and
 * insertPackedRun then joins it to the sorted list in one step.
 */
#include "engine/sites.h"

#include <algorithm>
#include <limits>
#include <memory>

#include "engine/site_scan.h"

SiteList::Packed SiteList::pack(const BindingSite& site) {
  Kind k;
  // Subtracting begin gives the windows of one sequence a common base: address 1005 with begin 5
  // gives 1000, as does 1030 with begin 30. kindOf gets the same value from the sequence's start.
  k.windowBase = reinterpret_cast<std::uintptr_t>(site.window.data()) -
                 static_cast<std::uintptr_t>(static_cast<std::intptr_t>(site.begin));
  k.primer = site.primer;
  k.templateNumber = site.templateNumber;
  k.direction = site.direction;
  k.primerNumber = site.primerNumber;
  k.windowLength = static_cast<std::uint32_t>(site.window.size());
  // With begin 5 and end 24 this is 19, and beginOf later recovers 24 - 19 = 5.
  k.endOffset = static_cast<std::int64_t>(site.end) - site.begin;
  return Packed{site.score, site.end, kindIndex(k)};
}

std::uint32_t SiteList::kindOf(const SearchJob& job) {
  // The kind siteOf's sites are packed with.
  Kind k;
  k.windowBase = reinterpret_cast<std::uintptr_t>(job.sequence.data());
  k.primer = job.primer;
  k.templateNumber = job.templateNumber;
  k.direction = job.direction;
  k.primerNumber = job.primerNumber;
  k.windowLength = static_cast<std::uint32_t>(job.primer.size());
  k.endOffset = static_cast<std::int64_t>(job.primer.size()) - 1;
  return kindIndex(k);
}

// The bounds test on lastKind_ covers an empty table, also after clear(), which leaves lastKind_
// unchanged.
std::uint32_t SiteList::kindIndex(const Kind& k) {
  auto same = [&](const Kind& o) {
    // Primers are compared by address, not text, because expand returns a view of that same
    // memory.
    return o.windowBase == k.windowBase && o.primer.data() == k.primer.data() &&
           o.primer.size() == k.primer.size() && o.templateNumber == k.templateNumber &&
           o.direction == k.direction && o.primerNumber == k.primerNumber &&
           o.windowLength == k.windowLength && o.endOffset == k.endOffset;
  };
  // The sites of one search share one kind: try the last one first.
  if (lastKind_ >= kinds_.size() || !same(kinds_[lastKind_])) {
    std::uint32_t i = 0;
    while (i < kinds_.size() && !same(kinds_[i])) ++i;
    // Appending keeps the indexes held by already packed sites valid.
    if (i == kinds_.size()) kinds_.push_back(k);
    lastKind_ = i;
  }
  return lastKind_;
}

void SiteList::insert(const BindingSite& site) {
  const Packed p = pack(site);
  auto at = std::lower_bound(sites_.begin(), sites_.end(), site.begin,
                             [this](const Packed& s, std::int32_t b) { return beginOf(s) < b; });
  sites_.insert(at, p);
}

void SiteList::insertPackedRun(std::vector<Packed>& run) {
  if (run.empty()) return;
  if (sites_.empty()) {
    sites_.swap(run);
    sites_.shrink_to_fit();
    run.clear();
    return;
  }
  // Strictly less: a run starting at 41 is appended to a list ending at 40, but one starting at 40
  // must be merged to land before its equal.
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

void searchBindingSites(SiteList& list, const SearchJob& job, RunControl* control) {
  if (job.primer.empty() || job.windowCount() <= 0) return;
  // The search's sites are kept packed until they join the list; a stop
  // keeps the sites found so far, in order.
  std::vector<SiteList::Packed> run;
  const std::unique_ptr<sitescan::ScanPlan> plan = sitescan::planFor(job);
  sitescan::searchBlocks(job, plan.get(), control, 0, job.windowCount(),
                         [&](const std::vector<BindingSite>& found) {
                           for (const BindingSite& s : found) run.push_back(list.pack(s));
                         });
  list.insertPackedRun(run);
}
