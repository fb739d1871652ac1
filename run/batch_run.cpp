/*
 * Searches templates for the binding sites of many primer pairs in one reading of the files and
 * predicts each pair's products. The primers of all pairs are tested before a file is opened. Each
 * template record is then taken in turn: the pairs' searches are cut into chunks of windows, the
 * pool's threads scan the chunks, and the calling thread gathers the sites pair by pair, in chunk
 * order, so the outcome doesn't depend on which thread finished first. Products build up in the
 * batch result, which loses its templates and pairs again on a failure or a stop.
 */
#include "run/batch_run.h"

#include <algorithm>
#include <memory>
#include <new>
#include <utility>

#include "engine/alphabet.h"
#include "engine/site_scan.h"
#include "engine/sites.h"
#include "run/run_procedure.h"
#include "run/task_pool.h"

namespace {

constexpr std::size_t kDefaultChunkBases = 1u << 20;

// A pair's primers as searched.
struct PairPrimers {
  std::string pm1, pm2, rc1, rc2;
};

// normalizePrimer, then upper case, as the run takes a primer.
bool runPrimer(std::string primer, std::string& out) {
  // On a refused primer, out stays as it was.
  if (!normalizePrimer(primer)) return false;
  for (char& c : primer)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  out = std::move(primer);
  return true;
}

// One search over one template in window range [first, end); its sites as
// (score, begin).
struct Chunk {
  // Index into the template's job list, which also picks the scan plan.
  std::size_t job;
  std::int64_t first, end;
  // Filled by the one task that runs this chunk, so it needs no lock.
  std::vector<std::pair<double, std::int32_t>> sites;
};

}  // namespace

// The result points at the sequences held in this batch result, which must outlive it with its
// pairs unmoved. The index isn't tested.
RunResult BatchResult::result(std::size_t i) const {
  const PairResult& p = pairs[i];
  return RunResult{p.settings, p.pm1, p.pm2, templates, p.products, &p.sequences};
}

BatchOutcome runBatch(const RunSettings& settings, const std::vector<PrimerPair>& pairs,
                      const BatchOptions& options, BatchResult& result, std::string& error) {
  result.templates.clear();
  result.pairs.clear();
  error.clear();

  // Every pair's primers before anything is read.
  std::vector<PairPrimers> primers(pairs.size());
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    // With a single pair the message goes without a name, as there is nothing to tell apart.
    const std::string prefix = pairs.size() > 1 ? "Pair " + pairs[i].name + ": " : "";
    if (!runPrimer(pairs[i].primer1, primers[i].pm1)) {
      error = prefix + "Primer1 sequence contain unrecognized character, please check it.";
      return BatchOutcome::Failed;
    }
    if (!runPrimer(pairs[i].primer2, primers[i].pm2)) {
      error = prefix + "Primer2 sequence contain unrecognized character, please check it.";
      return BatchOutcome::Failed;
    }
    primers[i].rc1 = reverseComplement(primers[i].pm1);
    primers[i].rc2 = reverseComplement(primers[i].pm2);
  }
  result.pairs.resize(pairs.size());
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    PairResult& r = result.pairs[i];
    r.name = pairs[i].name;
    r.settings = settings;
    r.settings.primer1 = pairs[i].primer1;
    r.settings.primer2 = pairs[i].primer2;
    r.settings.minProduct = pairs[i].minProduct;
    r.settings.maxProduct = pairs[i].maxProduct;
    r.pm1 = primers[i].pm1;
    r.pm2 = primers[i].pm2;
  }
  // Empties the templates and pairs, so a caller never sees half a batch; a stop passes an empty
  // message.
  auto failWith = [&](BatchOutcome outcome, std::string message) {
    result.templates.clear();
    result.pairs.clear();
    error = std::move(message);
    return outcome;
  };
  auto stopped = [&] { return options.stopRequested && options.stopRequested(); };
  auto memoryOk = [&] { return !options.memoryWatch || options.memoryWatch(result.memory); };

  const std::size_t chunkBases = options.chunkBases ? options.chunkBases : kDefaultChunkBases;
  ThreadTasks tasks(std::max(1u, options.threads));
  const bool single = settings.singlePrimer != 0;
  // The smaller of the stated count and the paths present: a count of 3 with 2 paths reads 2
  // files, a negative count none.
  const std::size_t files =
      std::min<std::size_t>(static_cast<std::size_t>(std::max(settings.templateCount, 0)),
                            settings.templatePaths.size());
  std::uint64_t bytesBefore = 0, bytesTotal = 0;
  BatchProgress progress;

  try {
    for (std::size_t f = 0; f < files; ++f) {
      const std::string& path = settings.templatePaths[f];
      TemplateStream stream;
      if (options.pieceBytes) stream.setPieceBytes(options.pieceBytes);
      std::string message;
      if (!stream.open(path, options.split, message, options.threads > 1 ? &tasks : nullptr)) return failWith(BatchOutcome::Failed, message);
      // Grows as files are opened, so the total covers the files reached so far, not those still
      // to come.
      bytesTotal += stream.fileSize();
      for (;;) {
        TemplateRecord record;
        // The end of the file and a read error both return false; only the error leaves a message.
        if (!stream.next(record, message)) {
          if (!message.empty()) return failWith(BatchOutcome::Failed, message);
          break;
        }
        // Tested once per record: a stop asked for during a template takes effect when that
        // template is finished.
        if (stopped()) return failWith(BatchOutcome::Stopped, "");
        // Numbers run on across files: after a first file with 2 records, the next file starts at
        // 3.
        const std::int32_t n = static_cast<std::int32_t>(result.templates.size() + 1);
        progress.file = f;
        progress.templateNumber = n;
        progress.bytesRead = bytesBefore + stream.bytesRead();
        progress.bytesTotal = bytesTotal;
        if (options.progress) options.progress(progress);
        result.memory.sequenceBytes = record.sequence.size();

        // The searches of every pair over this template, in each pair's run
        // order.
        std::vector<SearchJob> jobs;
        // Jobs lie pair after pair, kSearchesPerTemplate to each; the gathering below finds them
        // by that position.
        for (const PairPrimers& p : primers) {
          const std::vector<SearchJob> own =
              runSearchJobs({record.sequence}, {p.pm1, p.pm2, p.rc1, p.rc2}, settings.upThreshold,
                            settings.downThreshold);
          for (SearchJob job : own) {
            job.templateNumber = n;
            jobs.push_back(job);
          }
        }
        std::vector<Chunk> chunks;
        for (std::size_t j = 0; j < jobs.size(); ++j) {
          // A skipped job gets no chunks but keeps its place in jobs, so the positions of later
          // pairs still hold.
          if (single && jobs[j].primerNumber == 2) continue;
          const std::int64_t windows = jobs[j].windowCount();
          // With 2,500,000 windows and the default size, the chunks start at 0, 1,048,576 and
          // 2,097,152, and the last ends at 2,500,000.
          for (std::int64_t a = 0; a < windows; a += static_cast<std::int64_t>(chunkBases))
            chunks.push_back({j, a, std::min(windows, a + static_cast<std::int64_t>(chunkBases)), {}});
        }
        std::vector<std::unique_ptr<sitescan::ScanPlan>> plans(jobs.size());
        for (std::size_t j = 0; j < jobs.size(); ++j)
          if (!(single && jobs[j].primerNumber == 2)) plans[j] = sitescan::planFor(jobs[j]);
        // Returns when every chunk has been scanned. A chunk that ran out of memory surfaces here
        // as bad_alloc, caught at the end of the function.
        tasks.runTasks(chunks.size(), [&](std::size_t c) {
          Chunk& chunk = chunks[c];
          sitescan::searchBlocks(jobs[chunk.job], plans[chunk.job].get(), nullptr, chunk.first,
                                 chunk.end, [&](const std::vector<BindingSite>& sites) {
                                   for (const BindingSite& s : sites)
                                     chunk.sites.emplace_back(s.score, s.begin);
                                 });
        });

        // Per pair: the two site lists as the run fills them, the prediction,
        // and the products kept with their sequences.
        std::size_t c = 0;
        // c isn't reset between pairs: chunks were made in job order, so one pass over them serves
        // all pairs.
        for (std::size_t i = 0; i < primers.size(); ++i) {
          PairResult& r = result.pairs[i];
          SiteList lists[2];  // upstream, downstream
          for (std::size_t s = 0; s < kSearchesPerTemplate; ++s) {
            const std::size_t j = kSearchesPerTemplate * i + s;
            const SearchJob& job = jobs[j];
            std::vector<SiteList::Packed> run;
            SiteList& list = lists[job.direction == Upstream ? 0 : 1];
            for (; c < chunks.size() && chunks[c].job == j; ++c) {
              for (const auto& [score, begin] : chunks[c].sites)
                run.push_back(list.pack(siteOf(job, begin, score)));
              // Swapping with an empty vector gives the memory back now; clear() would keep the
              // capacity.
              std::vector<std::pair<double, std::int32_t>>().swap(chunks[c].sites);
            }
            list.insertPackedRun(run);
          }
          result.memory.siteBytes = (lists[0].size() + lists[1].size()) * sizeof(SiteList::Packed);
          if (!memoryOk()) return failWith(BatchOutcome::Failed, kNotEnoughMemoryMessage);
          ProductList fresh;
          predictProducts(lists[0], lists[1], fresh, n, r.settings.minProduct,
                          r.settings.maxProduct, settings.paThreshold, settings.paFormula, nullptr);
          // In the order the prediction made them.
          std::vector<Product> made(fresh.ordered().begin(), fresh.ordered().end());
          // ordered() follows the list's own order, so the insertion numbers bring back the order
          // of prediction.
          std::sort(made.begin(), made.end(),
                    [](const Product& a, const Product& b) { return a.insertion < b.insertion; });
          for (Product& p : made) {
            // The count is taken before the insert, so a pair's first product is kept under 0, the
            // next under 1, across all templates.
            result.memory.productBytes +=
                r.sequences.keep(p, record.sequence, static_cast<std::uint64_t>(r.products.count())) +
                sizeof(Product);
            r.products.insert(p);
          }
          result.memory.siteBytes = 0;
          if (!memoryOk()) return failWith(BatchOutcome::Failed, kNotEnoughMemoryMessage);
        }
        // Added only after every pair is done, since n was derived from the size of this list.
        result.templates.push_back({std::string(), std::move(record.name), record.length});
        result.memory.sequenceBytes = 0;
      }
      bytesBefore += stream.bytesRead();
    }
  } catch (const std::bad_alloc&) {
    return failWith(BatchOutcome::Failed, kNotEnoughMemoryMessage);
  }
  // Catches a stop asked for during the last template, after which no further record would test
  // for it.
  if (stopped()) return failWith(BatchOutcome::Stopped, "");
  // Counts records rather than files: one file holding 5 records gives 5.
  for (PairResult& r : result.pairs)
    r.settings.templateCount = static_cast<std::int32_t>(result.templates.size());
  return BatchOutcome::Done;
}
