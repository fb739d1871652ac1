// The driver's step mode, as the dialog runs it: on the caller's thread,
// each template's searches one after another over the whole template, then
// its prediction, the front end's hook called at the fixed points between.
#include "engine/sites.h"
#include "pipeline/batch_driver.h"

namespace batchrun {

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
    for (std::size_t s = 0; s < kSearchesPerTemplate; ++s) {
      const RunStep step = static_cast<RunStep>(s);
      hook.stepStarted(r.number, step);
      SearchJob job = jobs_[kSearchesPerTemplate * i + s];
      if (!job.primer.empty() && (job.primerNumber == 1 || hook.searchPrimer2())) {
        job.sequence = seq;
        job.templateNumber = r.number;
        searchBindingSites(lists[job.direction == Upstream ? 0 : 1], job, control);
      }
      if (hook.stepDone(r.number, step)) return false;
    }
    hook.stepStarted(r.number, RunStep::Predict);
    ProductList fresh;
    predictProducts(lists[0], lists[1], fresh, r.number, pair.settings.minProduct,
                    pair.settings.maxProduct, settings_.paThreshold, settings_.paFormula,
                    hook.predictionControl());
    if (hook.stepDone(r.number, RunStep::Predict)) return false;
    result_.memory.productBytes += cutProducts(fresh, seq, r.cuts[i]);
  }
  hook.templateDone(r.number);
  return true;
}

}  // namespace batchrun
