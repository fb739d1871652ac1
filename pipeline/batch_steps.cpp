// The driver's step mode, as the dialog runs it: on the caller's thread,
// each template's searches one after another over the whole template (or,
// for a time-sliced front end, in one shared pass during the first), then
// its prediction, the front end's hook called at the fixed points between.
#include <algorithm>
#include <memory>

#include "engine/site_scan.h"
#include "engine/sites.h"
#include "pipeline/batch_driver.h"

namespace batchrun {

namespace {

// A pair's searches of one template made in one pass during its first step,
// block by block (each block's codes made once for all of them), with the
// front end's control let through between the blocks: what the front end
// gets when its events are time-sliced, so that the dialog searches as fast
// as the command line. The later steps take their sites from here. A front
// end that wants every event point gets each step's own search instead.
struct SharedPass {
  bool made[kSearchesPerTemplate] = {};
  std::vector<BindingSite> sites[kSearchesPerTemplate];

  // False when a stop was asked for during the pass.
  bool search(const SearchJob* jobs, const bool* wanted, RunControl* control) {
    std::vector<SearchJob> group;
    std::vector<std::unique_ptr<sitescan::ScanPlan>> owned;
    std::vector<const sitescan::ScanPlan*> plans;
    std::vector<std::size_t> which;
    std::int64_t windows = 0;
    for (std::size_t s = 0; s < kSearchesPerTemplate; ++s) {
      if (!wanted[s] || jobs[s].primer.empty() || jobs[s].windowCount() <= 0) continue;
      made[s] = true;
      group.push_back(jobs[s]);
      owned.push_back(sitescan::planFor(jobs[s]));
      plans.push_back(owned.back().get());
      which.push_back(s);
      windows = std::max(windows, jobs[s].windowCount());
    }
    for (std::size_t s = 0; s < kSearchesPerTemplate; ++s) made[s] = made[s] || wanted[s];
    // Blocks as large as the command line's chunks: a few milliseconds each.
    const std::int64_t block = static_cast<std::int64_t>(kDefaultChunkBases);
    for (std::int64_t first = 0; first < windows; first += block) {
      const std::int64_t end = std::min(windows, first + block);
      sitescan::searchTogether(group.data(), plans.data(), group.size(), first, end,
                               [&](std::size_t k, const std::vector<BindingSite>& found) {
                                 std::vector<BindingSite>& out = sites[which[k]];
                                 out.insert(out.end(), found.begin(), found.end());
                               });
      control->eventPoint(static_cast<std::uint64_t>(end - first));
      if (control->stopRequested()) return false;
    }
    return true;
  }
  // Search s's sites into the list, as its own search would add them.
  void take(std::size_t s, SiteList& list) {
    std::vector<SiteList::Packed> run;
    run.reserve(sites[s].size());
    for (const BindingSite& b : sites[s]) run.push_back(list.pack(b));
    list.insertPackedRun(run);
    std::vector<BindingSite>().swap(sites[s]);
  }
};

}  // namespace

bool BatchDriver::stepRecords() {
  auto readWhole = [](const Record& r) {
    return r.complete && r.copiesInFlight == 0 && r.ready == r.length;
  };
  if (!announced_) {
    if (records_.empty() || !readWhole(*records_.front())) return false;
    const bool whole = options_.split == TemplateSplit::WholeFile;
    if (whole) {
      // Every file read, every template's bytes in place.
      if (reader_.isOpen()) return false;
      for (const auto& r : records_)
        if (!readWhole(*r)) return false;
    }
    announced_ = true;
    options_.steps->templatesRead(whole ? static_cast<std::int32_t>(records_.size()) : -1);
  }
  bool any = false;
  while (!failed_ && !records_.empty() && readWhole(*records_.front())) {
    Record& r = *records_.front();
    if (!stepThrough(r)) {
      stopped_ = true;
      failed_ = true;
      return true;
    }
    r.predicted = true;
    commit();
    any = true;
  }
  return any;
}

bool BatchDriver::stepThrough(Record& r) {
  StepHook& hook = *options_.steps;
  RunControl* const control = hook.control();
  const std::string_view seq = sequenceOf(r, r.length);
  r.cuts.resize(primers_.size());
  for (std::size_t i = 0; i < primers_.size(); ++i) {
    const PairResult& pair = result_.pairs[i];
    SiteList lists[2];  // upstream, downstream
    SearchJob jobs[kSearchesPerTemplate];
    for (std::size_t s = 0; s < kSearchesPerTemplate; ++s) {
      jobs[s] = jobs_[kSearchesPerTemplate * i + s];
      jobs[s].sequence = seq;
      jobs[s].templateNumber = r.number;
    }
    const bool shared = control->eventInterval() > 1;
    SharedPass pass;
    for (std::size_t s = 0; s < kSearchesPerTemplate; ++s) {
      const RunStep step = static_cast<RunStep>(s);
      hook.stepStarted(r.number, step);
      const SearchJob& job = jobs[s];
      SiteList& list = lists[job.direction == Upstream ? 0 : 1];
      const bool wanted = job.primerNumber == 1 || hook.searchPrimer2();
      bool searched = true;
      if (shared && s == 0) {
        // Primer 2's searches as "Single primer" stands now; should it
        // change, its step searches for itself.
        const bool primer2 = hook.searchPrimer2();
        const bool want[kSearchesPerTemplate] = {true, primer2, true, primer2};
        searched = pass.search(jobs, want, control);
      }
      if (wanted && shared && pass.made[s]) {
        if (searched) pass.take(s, list);
      } else if (wanted) {
        searchBindingSites(list, job, control);
      }
      if (hook.stepDone(r.number, step)) return false;
    }
    hook.stepStarted(r.number, RunStep::Predict);
    ProductList fresh;
    predictProducts(lists[0], lists[1], fresh, r.number, pair.settings.minProduct,
                    pair.settings.maxProduct, settings_.paThreshold, settings_.paFormula,
                    hook.predictionControl());
    if (hook.stepDone(r.number, RunStep::Predict)) return false;
    result_.memory.productBytes += cutProducts(fresh, seq.size(), r.cuts[i]);
  }
  hook.templateDone(r.number);
  return true;
}

}  // namespace batchrun
