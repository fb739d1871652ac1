// The driver's searches and predictions: a template's chunks searched by
// groups of searches on the pool, each pair's products predicted once its
// searches are done, and the buffers the templates are read into.
#include <algorithm>
#include <tuple>

#include "engine/site_scan.h"
#include "engine/sites.h"
#include "pipeline/batch_driver.h"

namespace batchrun {

std::uint64_t cutProducts(ProductList& fresh, std::size_t templateLength, PairCut& cut) {
  cut.made = fresh.takeInInsertionOrder();
  coverProducts(cut.made, templateLength, cut.stretches);
  return cut.made.size() * sizeof(Product) + cut.stretches.size() * sizeof(Stretch);
}

RecordBuffer* BatchDriver::takeBuffer() {
  // A buffer costs nothing until its record's first bytes: a record that
  // ends in the piece it starts in then takes exactly its bytes, one that
  // may grow takes address space (see RecordBuffer).
  RecordBuffer* b = nullptr;
  if (!freeBuffers_.empty()) {
    // The one with the most pages already in place (there are few: only
    // buffers that grew keep their pages).
    auto best = std::max_element(freeBuffers_.begin(), freeBuffers_.end(),
                                 [](RecordBuffer* a, RecordBuffer* b) { return a->resident() < b->resident(); });
    b = *best;
    *best = freeBuffers_.back();
    freeBuffers_.pop_back();
  } else if (!emptyBuffers_.empty()) {
    b = emptyBuffers_.back();
    emptyBuffers_.pop_back();
  } else {
    buffers_.push_back(std::make_unique<RecordBuffer>(&tally_));
    b = buffers_.back().get();
  }
  b->startRecord();
  return b;
}

std::pair<std::uint64_t, std::uint64_t> BatchDriver::residentBuffers() const {
  return {tally_.resident, tally_.largest};
}

void BatchDriver::releaseBuffer(RecordBuffer* b) {
  if (b->growable()) {
    freeBuffers_.push_back(b);
  } else {
    // A record's own bytes: given back at once.
    b->dropPages();
    emptyBuffers_.push_back(b);
  }
  dropSparePages();
}

bool BatchDriver::dropSparePages() {
  // Pages of free buffers are kept for the next templates only as far as
  // the total stays within the largest buffer plus the slack.
  auto [held, largest] = residentBuffers();
  while (held > largest + slack_ && !freeBuffers_.empty()) {
    RecordBuffer* b = freeBuffers_.back();
    freeBuffers_.pop_back();
    b->dropPages();
    emptyBuffers_.push_back(b);
    std::tie(held, largest) = residentBuffers();
  }
  return held <= largest + slack_;
}

void BatchDriver::launchSearches(Record& r) {
  if (failed_ || r.allLaunched || options_.steps) return;
  const bool final = r.complete && r.copiesInFlight == 0 && r.ready == r.length;
  const std::size_t length = final ? r.length : r.ready;
  // Windows that start below `upTo` lie within the ready bytes for every
  // search.
  std::int64_t upTo = final ? static_cast<std::int64_t>(length)
                            : static_cast<std::int64_t>(length) - static_cast<std::int64_t>(maxPrimer_) + 1;
  while (!searchedJobs_.empty() &&
         (final ? r.launchedTo < upTo : r.launchedTo + chunkBases_ <= upTo)) {
    // The last chunk ends at the template's end: the searches read no byte
    // past it (a record's buffer may hold exactly its bytes).
    const std::int64_t first = r.launchedTo,
                       end = std::min<std::int64_t>(first + chunkBases_, static_cast<std::int64_t>(length));
    r.launchedTo = end;
    r.chunkSites.push_back(std::make_unique<std::vector<Sites>>(jobs_.size()));
    std::vector<Sites>* sites = r.chunkSites.back().get();
    const std::string_view seq = sequenceOf(r, length);
    // Groups of searches of about kTaskWork window-searches each (all of
    // them for a short template).
    const std::uint64_t windows = static_cast<std::uint64_t>(
        std::max<std::int64_t>(1, std::min<std::int64_t>(end, static_cast<std::int64_t>(length)) - first));
    std::size_t perTask = static_cast<std::size_t>(
        std::clamp<std::uint64_t>(kTaskWork / windows, 1, searchedJobs_.size()));
    // A chunk's searches are spread over every thread when a chunk is the
    // whole template (one pair on a short one would otherwise keep one
    // thread busy and the others idle).
    if (end >= static_cast<std::int64_t>(length) && first == 0)
      perTask = std::min(perTask, (searchedJobs_.size() + workers_.threads() - 1) / workers_.threads());
    for (std::size_t g = 0; g < searchedJobs_.size(); g += perTask) {
      const std::size_t g1 = std::min(searchedJobs_.size(), g + perTask);
      ++r.searchesInFlight;
      for (std::size_t k = g; k < g1; ++k) ++r.pairSearchesLeft[searchedJobs_[k] / kSearchesPerTemplate];
      Record* rec = &r;
      workers_.add(
          searchPriority_,
          [this, sites, seq, first, end, g, g1, rec] {
            // The group's searches share the block encodings of the chunk.
            std::vector<SearchJob> group;
            std::vector<const sitescan::ScanPlan*> plans;
            for (std::size_t k = g; k < g1; ++k) {
              const std::size_t j = searchedJobs_[k];
              group.push_back(jobs_[j]);
              group.back().sequence = seq;
              group.back().templateNumber = rec->number;
              plans.push_back(planOf(j));
            }
            sitescan::searchTogether(group.data(), plans.data(), group.size(), first, end,
                                     [&](std::size_t k, const std::vector<BindingSite>& found) {
                                       // Memory grows only where sites are kept.
                                       if (!found.empty()) memwatch::checkMemory();
                                       Sites& out = (*sites)[searchedJobs_[g + k]];
                                       for (const BindingSite& s : found) out.emplace_back(s.score, s.begin);
                                     });
          },
          [this, rec, sites, g, g1] {
            --rec->searchesInFlight;
            std::uint64_t bytes = 0;
            for (std::size_t k = g; k < g1; ++k) {
              bytes += (*sites)[searchedJobs_[k]].size() * sizeof(Sites::value_type);
              --rec->pairSearchesLeft[searchedJobs_[k] / kSearchesPerTemplate];
            }
            result_.memory.siteBytes += bytes;
            launchPredictions(*rec);
          });
    }
  }
  if (final) {
    r.allLaunched = true;
    launchPredictions(r);
  }
}

void BatchDriver::launchPredictions(Record& r) {
  if (failed_ || !r.allLaunched) return;
  if (!r.predicting) {
    r.predicting = true;
    r.cuts.resize(primers_.size());
    if (primers_.empty()) {
      r.predicted = true;
      return;
    }
    // Pairs per task: one for a long template, all of them for a short one.
    r.predictPerTask = static_cast<std::size_t>(std::clamp<std::uint64_t>(
        kTaskWork / std::max<std::uint64_t>(1, 64 * r.length), 1, primers_.size()));
    r.predictionsLeft = (primers_.size() + r.predictPerTask - 1) / r.predictPerTask;
  }
  const std::size_t perTask = r.predictPerTask;
  // One pair a task: each pair as soon as its own searches are done (the
  // last chunk's searches of the other pairs still run). Several a task:
  // once every search is done.
  if (perTask > 1 && r.searchesInFlight) return;
  for (std::size_t i0 = 0; i0 < primers_.size(); i0 += perTask) {
    const std::size_t i1 = std::min(primers_.size(), i0 + perTask);
    if (r.pairPredicting[i0]) continue;
    if (perTask == 1 && r.pairSearchesLeft[i0]) continue;
    r.pairPredicting[i0] = 1;
    const std::string_view seq = sequenceOf(r, r.length);
    Record* rec = &r;
    auto freed = std::make_shared<std::uint64_t>(0);
    auto kept = std::make_shared<std::uint64_t>(0);
    // All the pairs in one task: nothing else would run beside it.
    spawn(i0 == 0 && i1 == primers_.size(), kPredict,
        [this, rec, i0, i1, seq, freed, kept] {
         for (std::size_t i = i0; i < i1; ++i) {
          const PairResult& pair = result_.pairs[i];
          SiteList lists[2];  // upstream, downstream
          for (std::size_t s = 0; s < kSearchesPerTemplate; ++s) {
            const std::size_t j = kSearchesPerTemplate * i + s;
            if (!searched_[j]) continue;
            SearchJob job = jobs_[j];
            job.sequence = seq;
            job.templateNumber = rec->number;
            SiteList& list = lists[job.direction == Upstream ? 0 : 1];
            std::vector<SiteList::Packed> run;
            for (auto& chunk : rec->chunkSites) {
              Sites& sites = (*chunk)[j];
              for (const auto& [score, begin] : sites) run.push_back(list.pack(siteOf(job, begin, score)));
              *freed += sites.size() * sizeof(Sites::value_type);
              Sites().swap(sites);
            }
            list.insertPackedRun(run);
          }
          ProductList fresh;
          MemoryControl watch;
          predictProducts(lists[0], lists[1], fresh, rec->number, pair.settings.minProduct,
                          pair.settings.maxProduct, settings_.paThreshold, settings_.paFormula, &watch);
          *kept += cutProducts(fresh, seq.size(), rec->cuts[i]);
         }
        },
        [this, rec, freed, kept] {
          result_.memory.siteBytes -= *freed;
          result_.memory.productBytes += *kept;
          if (--rec->predictionsLeft == 0) {
            rec->predicted = true;
            commit();
          }
        });
  }
}

}  // namespace batchrun
