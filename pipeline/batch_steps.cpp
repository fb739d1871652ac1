// The driver's step mode, as the dialog runs it: on the caller's thread,
// each template's searches one after another over the whole template (or,
// for a time-sliced front end, in one shared pass made while the template
// is read and ended during its first step), then its prediction, the front
// end's hook called at the fixed points between.
#include <algorithm>
#include <memory>

#include "engine/site_scan.h"
#include "engine/sites.h"
#include "pipeline/batch_driver.h"

namespace batchrun {

namespace {

bool readWhole(const Record& r) { return r.complete && r.copiesInFlight == 0 && r.ready == r.length; }

// A pair's searches of one template made in one pass, block by block (each
// block's codes made once for all of them), with the front end's control
// let through between the blocks: what the front end gets when its events
// are time-sliced, so that the dialog searches as fast as the command line.
// The blocks are searched as the template's bytes are read, while they are
// still in the cache; the first step searches what is left, and the later
// steps take their sites from here. A front end that wants every event
// point gets each step's own search instead.
struct SharedPass {
  bool begun = false;
  bool made[kSearchesPerTemplate] = {};
  std::vector<SearchJob> group;
  std::vector<std::unique_ptr<sitescan::ScanPlan>> owned;
  std::vector<const sitescan::ScanPlan*> plans;
  std::vector<std::size_t> which;
  std::size_t longest = 0;       // primer of the group
  std::int64_t searchedTo = 0;   // windows below are searched
  // Each search's sites block by block, as (score, begin) the way the
  // command line keeps them: lists of a block's size come from the heap
  // and go back to it, where one list for the template, of 64-byte sites,
  // took fresh pages at every growth (3,300 page faults a run on 100 Mbp
  // against the command line's 1,650; 1,050 now).
  std::vector<Sites> sites[kSearchesPerTemplate];

  // The longest primer the pass would search.
  static std::size_t longestOf(const SearchJob* jobs, const bool* wanted) {
    std::size_t n = 0;
    for (std::size_t s = 0; s < kSearchesPerTemplate; ++s)
      if (wanted[s]) n = std::max(n, jobs[s].primer.size());
    return n;
  }
  // jobs over the bytes at hand (the whole template, or enough of it for
  // every wanted search to have windows).
  void begin(const SearchJob* jobs, const bool* wanted) {
    begun = true;
    for (std::size_t s = 0; s < kSearchesPerTemplate; ++s) {
      if (!wanted[s] || jobs[s].primer.empty() || jobs[s].windowCount() <= 0) continue;
      made[s] = true;
      group.push_back(jobs[s]);
      owned.push_back(sitescan::planFor(jobs[s]));
      plans.push_back(owned.back().get());
      which.push_back(s);
      longest = std::max(longest, jobs[s].primer.size());
    }
    for (std::size_t s = 0; s < kSearchesPerTemplate; ++s) made[s] = made[s] || wanted[s];
  }
  // The windows of the group over seq: all of them when seq is the whole
  // template, else those every search of the group can read whole.
  std::int64_t windowsOver(std::string_view seq, bool whole) const {
    std::int64_t n = 0;
    for (SearchJob job : group) {
      job.sequence = seq;
      n = std::max(n, job.windowCount());
    }
    if (!whole) n = std::min<std::int64_t>(n, static_cast<std::int64_t>(seq.size()) - static_cast<std::int64_t>(longest) + 1);
    return n;
  }
  // Searches on up to window upTo over seq, in blocks (only whole blocks
  // unless whole). False when a stop was asked for during the pass.
  bool searchTo(std::string_view seq, bool whole, std::int64_t block, RunControl* control) {
    if (group.empty()) return true;
    const std::int64_t upTo = windowsOver(seq, whole);
    for (SearchJob& job : group) job.sequence = seq;
    while (searchedTo < upTo && (whole || searchedTo + block <= upTo)) {
      const std::int64_t first = searchedTo, end = std::min(upTo, first + block);
      sitescan::searchTogether(group.data(), plans.data(), group.size(), first, end,
                               [&](std::size_t k, const std::vector<BindingSite>& found) {
                                 if (found.empty()) return;
                                 Sites& out = sites[which[k]].emplace_back();
                                 out.reserve(found.size());
                                 for (const BindingSite& b : found) out.emplace_back(b.score, b.begin);
                               });
      searchedTo = end;
      control->eventPoint(static_cast<std::uint64_t>(end - first));
      if (control->stopRequested()) return false;
    }
    return true;
  }
  // Search s's sites into the list, as its own search would add them
  // (job: the search over the whole template).
  void take(std::size_t s, const SearchJob& job, SiteList& list) {
    std::size_t n = 0;
    for (const Sites& block : sites[s]) n += block.size();
    std::vector<SiteList::Packed> run;
    run.reserve(n);
    for (const Sites& block : sites[s])
      for (const auto& [score, begin] : block) run.push_back(list.pack(siteOf(job, begin, score)));
    list.insertPackedRun(run);
    std::vector<Sites>().swap(sites[s]);
  }
};

}  // namespace

struct StepPasses {
  std::vector<SharedPass> pairs;
  bool searched = false;  // to the template's end, every pair
};

void StepPassesDeleter::operator()(StepPasses* p) const { delete p; }

bool BatchDriver::sharedPasses() { return options_.steps->control()->eventInterval() > 1; }

void BatchDriver::stepJobs(const Record& r, std::size_t pair, std::string_view seq, SearchJob* jobs) const {
  for (std::size_t s = 0; s < kSearchesPerTemplate; ++s) {
    jobs[s] = jobs_[kSearchesPerTemplate * pair + s];
    jobs[s].sequence = seq;
    jobs[s].templateNumber = r.number;
  }
}

bool BatchDriver::searchAhead(Record& r) {
  if (r.passes && r.passes->searched) return true;
  StepHook& hook = *options_.steps;
  const bool whole = readWhole(r);
  const std::string_view seq = sequenceOf(r, whole ? r.length : r.ready);
  const std::int64_t block = chunkBases_;
  if (!r.passes) {
    r.passes.reset(new StepPasses);
    r.passes->pairs.resize(primers_.size());
  }
  for (std::size_t i = 0; i < primers_.size(); ++i) {
    SharedPass& pass = r.passes->pairs[i];
    SearchJob jobs[kSearchesPerTemplate];
    stepJobs(r, i, seq, jobs);
    if (!pass.begun) {
      // Primer 2's searches as "Single primer" stands now; should it change
      // before their steps, those steps search for themselves or take
      // nothing.
      const bool primer2 = hook.searchPrimer2();
      const bool want[kSearchesPerTemplate] = {true, primer2, true, primer2};
      // Not before a whole block is there for every search.
      const std::int64_t needed = block + static_cast<std::int64_t>(SharedPass::longestOf(jobs, want)) - 1;
      if (!whole && static_cast<std::int64_t>(seq.size()) < needed) continue;
      pass.begin(jobs, want);
    }
    if (!pass.searchTo(seq, whole, block, hook.control())) return false;
  }
  r.passes->searched = whole;
  return true;
}

bool BatchDriver::stepRecords() {
  bool any = false;
  if (sharedPasses()) {
    for (const auto& r : records_)
      if (!searchAhead(*r)) {
        stopped_ = true;
        failed_ = true;
        return true;
      }
  }
  if (!announced_) {
    if (records_.empty() || !readWhole(*records_.front())) return any;
    const bool whole = options_.split == TemplateSplit::WholeFile;
    if (whole) {
      // Every file read, every template's bytes in place.
      if (reader_.isOpen()) return any;
      for (const auto& r : records_)
        if (!readWhole(*r)) return any;
    }
    announced_ = true;
    options_.steps->templatesRead(whole ? static_cast<std::int32_t>(records_.size()) : -1);
  }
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
  const bool shared = sharedPasses();
  if (shared && !r.passes) {
    r.passes.reset(new StepPasses);
    r.passes->pairs.resize(primers_.size());
  }
  r.cuts.resize(primers_.size());
  prepareCircle(r);
  for (std::size_t i = 0; i < primers_.size(); ++i) {
    const PairResult& pair = result_.pairs[i];
    SiteList lists[2];  // upstream, downstream
    SearchJob jobs[kSearchesPerTemplate];
    stepJobs(r, i, seq, jobs);
    SharedPass none;
    SharedPass& pass = shared ? r.passes->pairs[i] : none;
    for (std::size_t s = 0; s < kSearchesPerTemplate; ++s) {
      const RunStep step = static_cast<RunStep>(s);
      hook.stepStarted(r.number, step);
      const SearchJob& job = jobs[s];
      SiteList& list = lists[job.direction == Upstream ? 0 : 1];
      const bool wanted = job.primerNumber == 1 || hook.searchPrimer2();
      bool searched = true;
      if (shared && s == 0) {
        if (!pass.begun) {
          const bool primer2 = hook.searchPrimer2();
          const bool want[kSearchesPerTemplate] = {true, primer2, true, primer2};
          pass.begin(jobs, want);
        }
        // What the reading left: the template's last windows, or all of
        // it when the pass was not begun.
        searched = pass.searchTo(seq, true, chunkBases_, control);
      }
      if (wanted && shared && pass.made[s]) {
        if (searched) pass.take(s, job, list);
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
    result_.memory.productBytes += cutProducts(fresh, seq, r.cuts[i], settings_.siteFilter, primers_[i]);
    // A circle's products across its origin belong to the same step.
    if (r.circle) {
      bool wanted[kSearchesPerTemplate];
      for (std::size_t s = 0; s < kSearchesPerTemplate; ++s)
        wanted[s] = jobs[s].primerNumber == 1 || hook.searchPrimer2();
      result_.memory.productBytes +=
          cutCircleProducts(r, i, wanted, r.cuts[i], hook.predictionControl());
    }
    if (hook.stepDone(r.number, RunStep::Predict)) return false;
  }
  r.passes.reset();
  hook.templateDone(r.number);
  return true;
}

}  // namespace batchrun
