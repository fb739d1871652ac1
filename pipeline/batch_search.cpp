// The driver's searches and predictions: a template's chunks searched by
// groups of searches on the pool, each pair's products predicted once its
// searches are done, and the buffers the templates are read into.
#include <algorithm>
#include <tuple>

#include "engine/site_scan.h"
#include "engine/sites.h"
#include "pipeline/batch_driver.h"

namespace batchrun {

namespace {

// A site's window in the template, or nothing where it does not lie in it.
std::string_view windowIn(std::string_view seq, std::int64_t from, std::int64_t length) {
  if (from < 0 || length <= 0 || from + length > static_cast<std::int64_t>(seq.size())) return {};
  return seq.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(length));
}

// Whether the site filter keeps the product whose windows lie in seq.
bool filterKeeps(const SiteFilter& filter, const PairPrimers& primers, std::string_view seq,
                 const Product& p) {
  const std::string& up = p.upPrimer == 2 ? primers.pm2 : primers.pm1;
  const std::string& down = p.downPrimer == 2 ? primers.rc2 : primers.rc1;
  return filter.keeps(up, windowIn(seq, p.begin, p.upLength), false) &&
         filter.keeps(down, windowIn(seq, std::int64_t{p.end} - p.downLength + 1, p.downLength),
                      true);
}

// One search's sites over a record, chunk by chunk and span by span, in
// window order (strictly ascending begins), read as one run.
struct SiteRun {
  std::vector<std::pair<const FoundSite*, const FoundSite*>> parts;
  std::size_t size = 0;
  std::uint32_t kind = 0;
  std::int32_t endOffset = 0;  // end - begin

  void collect(const std::vector<std::unique_ptr<ChunkSites>>& chunks, std::size_t jobs, std::size_t j) {
    for (const auto& chunk : chunks)
      for (std::size_t span = 0; span < chunk->spans; ++span) {
        const Sites& sites = chunk->sites[span * jobs + j];
        if (sites.empty()) continue;
        parts.emplace_back(sites.data(), sites.data() + sites.size());
        size += sites.size();
      }
  }
};

// Reads a SiteRun site by site.
class RunReader {
 public:
  explicit RunReader(const SiteRun& run) : run_(run) { enter(); }
  bool more() const { return at_ != nullptr; }
  std::int32_t begin() const { return at_->begin; }
  SiteList::Packed take() {
    const SiteList::Packed p{at_->score, at_->begin + run_.endOffset, run_.kind};
    if (++at_ == end_) {
      ++part_;
      enter();
    }
    return p;
  }

 private:
  void enter() {
    if (part_ < run_.parts.size()) {
      std::tie(at_, end_) = run_.parts[part_];
    } else {
      at_ = end_ = nullptr;
    }
  }
  const SiteRun& run_;
  std::size_t part_ = 0;
  const FoundSite* at_ = nullptr;
  const FoundSite* end_ = nullptr;
};

// The sites of two searches of one direction in their list's order, as if
// first's then second's were inserted: by begin, second's first among
// equal begins.
void mergeRuns(const SiteRun& first, const SiteRun& second, std::vector<SiteList::Packed>& out) {
  RunReader a(first), b(second);
  while (a.more() && b.more()) out.push_back(b.begin() <= a.begin() ? b.take() : a.take());
  while (a.more()) out.push_back(a.take());
  while (b.more()) out.push_back(b.take());
}

}  // namespace

std::uint64_t cutProducts(ProductList& fresh, std::string_view seq, PairCut& cut,
                          const SiteFilter& filter, const PairPrimers& primers) {
  cut.made = fresh.takeInInsertionOrder();
  // After the score thresholds: what the filters drop is in no output.
  if (filter.active())
    std::erase_if(cut.made, [&](const Product& p) { return !filterKeeps(filter, primers, seq, p); });
  coverProducts(cut.made, seq.size(), cut.stretches);
  return cut.made.size() * sizeof(Product) + cut.stretches.size() * sizeof(Stretch);
}

void BatchDriver::prepareCircle(Record& r) {
  if (options_.split != TemplateSplit::EachRecord || !searchedAsCircle(settings_.circular, r.name))
    return;
  std::size_t longest = 0;
  for (const PairResult& pair : result_.pairs)
    longest = std::max<std::size_t>(longest, pair.settings.maxProduct);
  // A product and its sites span at most the longest product and a primer,
  // or, where the sites are longer than the product, the two primers.
  const std::size_t reach = std::max(longest + maxPrimer_, 2 * maxPrimer_);
  auto junction = std::make_unique<CircleJunction>(makeJunction(sequenceOf(r, r.length), reach));
  if (junction->half > 0) r.circle = std::move(junction);
}

std::uint64_t BatchDriver::cutCircleProducts(const Record& r, std::size_t i, const bool* wanted,
                                             PairCut& cut, RunControl* control) {
  if (!r.circle) return 0;
  std::vector<SearchJob> jobs;
  std::vector<const sitescan::ScanPlan*> plans;
  for (std::size_t s = 0; s < kSearchesPerTemplate; ++s) {
    const std::size_t j = kSearchesPerTemplate * i + s;
    if (!wanted[s] || jobs_[j].primer.empty()) continue;
    jobs.push_back(jobs_[j]);
    plans.push_back(planOf(j));
  }
  const PairResult& pair = result_.pairs[i];
  std::vector<Product> made =
      junctionProducts(*r.circle, std::move(jobs), plans, r.number, pair.settings.minProduct,
                       pair.settings.maxProduct, settings_.paThreshold, settings_.paFormula, control);
  const SiteFilter& filter = settings_.siteFilter;
  std::vector<Product> across;
  for (Product& p : made) {
    // The same filters as the line's products, on the junction's windows.
    if (filter.active() && !filterKeeps(filter, primers_[i], r.circle->bases, p)) continue;
    memwatch::checkMemory();
    toRecordPositions(p, *r.circle);
    across.push_back(p);
  }
  // Their bytes are the record's, across its origin.
  const std::size_t stretches = cut.stretches.size();
  coverProducts(across, r.circle->length, cut.stretches);
  cut.made.insert(cut.made.end(), across.begin(), across.end());
  return across.size() * sizeof(Product) + (cut.stretches.size() - stretches) * sizeof(Stretch);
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

std::size_t BatchDriver::searchesPerGroup(std::uint64_t windows) const {
  // Groups of up to kGroupSearches searches share each block's encoding
  // (with groups of four it was a tenth of a panel's run); a chunk of few
  // windows takes larger groups, of about taskWork_ window-searches.
  const std::size_t searches = searchedJobs_.size();
  return std::max<std::size_t>(
      static_cast<std::size_t>(std::clamp<std::uint64_t>(taskWork_ / std::max<std::uint64_t>(1, windows), 1, searches)),
      std::min(kGroupSearches, searches));
}

void BatchDriver::groupSearches(std::size_t perTask, std::vector<std::size_t>& bounds) const {
  bounds.clear();
  const std::size_t searches = searchedJobs_.size();
  const std::size_t pairs = pairBounds_.size() - 1;
  std::size_t widest = 0;
  for (std::size_t p = 0; p < pairs; ++p) widest = std::max(widest, pairBounds_[p + 1] - pairBounds_[p]);
  // Groups of even sizes (100 pairs, 400 searches: 13 groups of 7 or 8
  // pairs, not 12 of 8 and one of 4).
  const std::size_t groups = (searches + perTask - 1) / perTask;
  if (perTask >= widest && groups <= pairs) {
    // Whole pairs, so that a pair's sites are all made by the tasks of one
    // group, and the group's pairs are predicted as soon as it is done.
    for (std::size_t g = 0; g < groups; ++g) bounds.push_back(pairBounds_[g * pairs / groups]);
  } else {
    const std::size_t size = (searches + groups - 1) / groups;
    for (std::size_t g = 0; g < searches; g += size) bounds.push_back(g);
  }
  bounds.push_back(searches);
}

void BatchDriver::launchSearches(Record& r) {
  if (failed_ || r.allLaunched || options_.steps) return;
  const bool final = r.complete && r.copiesInFlight == 0 && r.ready == r.length;
  // On one thread, a panel of several groups searches a record once it is
  // read, group after group over all its chunks, and each group's pairs are
  // predicted while their sites are still in the cache (chunk after chunk,
  // every pair's sites of the whole record are held until its last chunk:
  // 10,000 pairs on 5.4 Mbp, about 1 GB). The record's bytes are held until
  // it is done either way; a single group keeps each chunk's search right
  // after its reading, while its bytes are in the cache.
  if (!final && workers_.threads() == 1 && !searchedJobs_.empty() &&
      searchesPerGroup(static_cast<std::uint64_t>(chunkBases_)) < searchedJobs_.size())
    return;
  const std::size_t length = final ? r.length : r.ready;
  // Windows that start below `upTo` lie within the ready bytes for every
  // search.
  std::int64_t upTo = final ? static_cast<std::int64_t>(length)
                            : static_cast<std::int64_t>(length) - static_cast<std::int64_t>(maxPrimer_) + 1;
  std::vector<std::size_t> bounds;
  while (!searchedJobs_.empty() &&
         (final ? r.launchedTo < upTo : r.launchedTo + chunkBases_ <= upTo)) {
    // The last chunk ends at the template's end: the searches read no byte
    // past it (a record's buffer may hold exactly its bytes).
    const std::int64_t first = r.launchedTo,
                       end = std::min<std::int64_t>(first + chunkBases_, static_cast<std::int64_t>(length));
    r.launchedTo = end;
    const std::string_view seq = sequenceOf(r, length);
    // Where a chunk has fewer groups than there are threads, each group's
    // windows are cut into spans (tasks of at least taskWork_
    // window-searches), so that every thread has work; more spans than that
    // cost more than they give (100 pairs on 5.4 Mbp: 82 ms with 8 spans a
    // group, 66 ms with 2).
    const std::uint64_t windows = static_cast<std::uint64_t>(
        std::max<std::int64_t>(1, std::min<std::int64_t>(end, static_cast<std::int64_t>(length)) - first));
    const std::size_t searches = searchedJobs_.size();
    std::size_t perTask = searchesPerGroup(windows);
    // A chunk's searches are spread over every thread when a chunk is the
    // whole template (one pair on a short one would otherwise keep one
    // thread busy and the others idle).
    if (end >= static_cast<std::int64_t>(length) && first == 0 && windows * searches >= taskWork_)
      perTask = std::min(perTask, (searches + workers_.threads() - 1) / workers_.threads());
    groupSearches(perTask, bounds);
    const std::size_t groups = bounds.size() - 1;
    std::size_t widest = 0;
    for (std::size_t g = 0; g < groups; ++g) widest = std::max(widest, bounds[g + 1] - bounds[g]);
    const std::uint64_t mostSpans = std::max<std::uint64_t>(1, windows * widest / taskWork_);
    const std::size_t spans = static_cast<std::size_t>(
        std::min<std::uint64_t>({(workers_.threads() + groups - 1) / groups, mostSpans, windows}));
    const std::uint64_t spanWindows = (windows + spans - 1) / spans;
    r.chunkSites.push_back(std::make_unique<ChunkSites>(spans, jobs_.size()));
    ChunkSites* sites = r.chunkSites.back().get();
    for (std::size_t group = 0; group < groups; ++group) {
      const std::size_t g = bounds[group], g1 = bounds[group + 1];
      // A record's tasks go group after group over its chunks (and records
      // in order), so that the first groups' pairs are predicted while the
      // later groups search.
      const std::uint64_t key = (static_cast<std::uint64_t>(r.number) << 32) | group;
      Record* rec = &r;
      for (std::size_t span = 0; span < spans; ++span) {
        const std::int64_t a = first + static_cast<std::int64_t>(span * spanWindows);
        const std::int64_t b = std::min(end, a + static_cast<std::int64_t>(spanWindows));
        for (std::size_t k = g; k < g1; ++k) ++r.pairSearchesLeft[searchedJobs_[k] / kSearchesPerTemplate];
        ++r.searchesInFlight;
        Sites* part = sites->sites.data() + span * jobs_.size();
        const bool tiny = static_cast<std::uint64_t>(b - a) * (g1 - g) <= kTinyTaskWork;
        spawn(
            tiny ? Size::Tiny : Size::Large, searchPriority_,
            [this, part, seq, a, b, g, g1, rec] {
              // The group's searches share the block encodings of the span.
              std::vector<SearchJob> group;
              std::vector<const sitescan::ScanPlan*> plans;
              group.reserve(g1 - g);
              plans.reserve(g1 - g);
              for (std::size_t k = g; k < g1; ++k) {
                const std::size_t j = searchedJobs_[k];
                group.push_back(jobs_[j]);
                group.back().sequence = seq;
                group.back().templateNumber = rec->number;
                plans.push_back(planOf(j));
              }
              // Only this task writes its span's lists of these searches.
              sitescan::searchTogether(group.data(), plans.data(), group.size(), a, b,
                                       [&](std::size_t k, const std::vector<BindingSite>& found) {
                                         // Memory grows only where a list grows (a
                                         // check at every block with sites read the
                                         // clock half a million times a panel).
                                         Sites& out = part[searchedJobs_[g + k]];
                                         if (out.size() + found.size() > out.capacity()) memwatch::checkMemory();
                                         for (const BindingSite& s : found) out.emplace_back(s.score, s.begin);
                                       });
              // The lists are held until their pair's prediction: without
              // the room their growth left (a third of their bytes, on
              // average).
              for (std::size_t k = g; k < g1; ++k) {
                Sites& out = part[searchedJobs_[k]];
                if (out.capacity() - out.size() > out.size() / 8) out.shrink_to_fit();
              }
            },
            [this, rec, part, g, g1] {
              --rec->searchesInFlight;
              std::uint64_t bytes = 0;
              for (std::size_t k = g; k < g1; ++k) {
                const std::size_t j = searchedJobs_[k];
                bytes += part[j].size() * sizeof(Sites::value_type);
                const std::size_t pair = j / kSearchesPerTemplate;
                if (--rec->pairSearchesLeft[pair] == 0 && rec->predicting && rec->predictPerTask == 1)
                  rec->pairsReady.push_back(static_cast<std::uint32_t>(pair));
              }
              result_.memory.siteBytes += bytes;
              launchPredictions(*rec);
            },
            key);
      }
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
    prepareCircle(r);
    if (primers_.empty()) {
      r.predicted = true;
      return;
    }
    // Pairs per task: one for a long template, all of them for a short one.
    r.predictPerTask = static_cast<std::size_t>(std::clamp<std::uint64_t>(
        kTaskWork / std::max<std::uint64_t>(1, 64 * r.length), 1, primers_.size()));
    r.predictionsLeft = (primers_.size() + r.predictPerTask - 1) / r.predictPerTask;
    // From here the searches' ends name the pairs they make ready.
    if (r.predictPerTask == 1)
      for (std::size_t i = 0; i < primers_.size(); ++i)
        if (r.pairSearchesLeft[i] == 0) r.pairsReady.push_back(static_cast<std::uint32_t>(i));
  }
  const std::size_t perTask = r.predictPerTask;
  // One pair a task: each pair as soon as its own searches are done (the
  // other pairs' searches still run). Several a task: once every search is
  // done.
  if (perTask > 1) {
    if (r.searchesInFlight) return;
    for (std::size_t i0 = 0; i0 < primers_.size(); i0 += perTask)
      if (!r.pairPredicting[i0]) predictPairs(r, i0, std::min(primers_.size(), i0 + perTask));
    return;
  }
  std::vector<std::uint32_t> ready;
  ready.swap(r.pairsReady);
  for (std::uint32_t i : ready) predictPairs(r, i, i + 1);
}

void BatchDriver::predictPairs(Record& r, std::size_t i0, std::size_t i1) {
  r.pairPredicting[i0] = 1;
  const std::string_view seq = sequenceOf(r, r.length);
  Record* rec = &r;
  auto freed = std::make_shared<std::uint64_t>(0);
  auto kept = std::make_shared<std::uint64_t>(0);
  // All the pairs in one task: nothing else would run beside it.
  const bool tiny = static_cast<std::uint64_t>(r.length) * (i1 - i0) * kSearchesPerTemplate <= kTinyTaskWork;
  spawn(tiny ? Size::Tiny : i0 == 0 && i1 == primers_.size() ? Size::Small : Size::Large, kPredict,
      [this, rec, i0, i1, seq, freed, kept] {
       const std::size_t jobs = jobs_.size();
       for (std::size_t i = i0; i < i1; ++i) {
        const PairResult& pair = result_.pairs[i];
        SiteList lists[2];  // upstream, downstream
        for (std::size_t d = 0; d < 2; ++d) {
          // The direction's two searches (primer 1's, then primer 2's) merge
          // into its list in one pass, straight from their lists chunk by
          // chunk and span by span: packed into one array and then merged
          // into another, the sites cost a third of the prediction.
          SiteList& list = lists[d];
          SiteRun runs[2];
          std::size_t n = 0;
          for (std::size_t p = 0; p < 2; ++p) {
            const std::size_t j = kSearchesPerTemplate * i + 2 * d + p;
            if (!searched_[j]) continue;
            runs[p].collect(rec->chunkSites, jobs, j);
            if (runs[p].size == 0) continue;
            SearchJob job = jobs_[j];
            job.sequence = seq;
            job.templateNumber = rec->number;
            runs[p].kind = list.kindOf(job);
            runs[p].endOffset = static_cast<std::int32_t>(job.primer.size()) - 1;
            n += runs[p].size;
          }
          if (n == 0) continue;
          std::vector<SiteList::Packed> merged;
          merged.reserve(n);
          mergeRuns(runs[0], runs[1], merged);
          list.takeSorted(merged);
          for (std::size_t p = 0; p < 2; ++p) {
            const std::size_t j = kSearchesPerTemplate * i + 2 * d + p;
            if (!searched_[j]) continue;
            for (auto& chunk : rec->chunkSites)
              for (std::size_t span = 0; span < chunk->spans; ++span) {
                Sites& sites = chunk->sites[span * jobs + j];
                *freed += sites.size() * sizeof(Sites::value_type);
                Sites().swap(sites);
              }
          }
        }
        ProductList fresh;
        MemoryControl watch(&fresh);
        predictProducts(lists[0], lists[1], fresh, rec->number, pair.settings.minProduct,
                        pair.settings.maxProduct, settings_.paThreshold, settings_.paFormula, &watch);
        *kept += cutProducts(fresh, seq, rec->cuts[i], settings_.siteFilter, primers_[i]);
        bool wanted[kSearchesPerTemplate];
        for (std::size_t s = 0; s < kSearchesPerTemplate; ++s)
          wanted[s] = searched_[kSearchesPerTemplate * i + s];
        // The junction's products go to lists of its own.
        MemoryControl junctionWatch;
        *kept += cutCircleProducts(*rec, i, wanted, rec->cuts[i], &junctionWatch);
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

}  // namespace batchrun
