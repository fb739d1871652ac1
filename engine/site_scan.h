// The site search's fast path: a vector prefilter on the matched weight of
// every window (engine/scan_kernels.h, with the constants of
// engine/scan_plan.h), and the exact score for the few windows that pass it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/control.h"
#include "engine/scan_kernels.h"
#include "engine/scan_plan.h"
#include "engine/search_job.h"
#include "engine/sites.h"

namespace sitescan {

// Whether the whole search builds a plan (otherwise the literal loop scores
// every anchored window), and that plan, or null.
bool plansSearch(const SearchJob& job);
std::unique_ptr<ScanPlan> planFor(const SearchJob& job);

// Appends the sites of the windows starting at firstWindow .. endWindow - 1
// (a sub-range of 0 .. N - P) in ascending order, with one event point per
// anchored window and the stop test after every event. Returns false when
// it stopped. With a plan (which must be planFor(job), and may be shared,
// for instance by the chunks of one search on several threads) the kernel
// prefilters the windows; without one, the literal loop scores them all.
bool findSites(Kernel kernel, const ScanPlan* plan, const SearchJob& job,
               std::vector<BindingSite>& out, RunControl* control, std::int64_t firstWindow,
               std::int64_t endWindow);
// The same, with a plan of its own when usesPlan() says so for the range;
// the second overload picks the kernel.
bool findSites(Kernel kernel, const SearchJob& job, std::vector<BindingSite>& out,
               RunControl* control, std::int64_t firstWindow, std::int64_t endWindow);
bool findSites(const SearchJob& job, std::vector<BindingSite>& out, RunControl* control,
               std::int64_t firstWindow, std::int64_t endWindow);

// The search of windows firstWindow .. endWindow - 1 with the best kernel,
// kSearchBlock windows at a time, so that only one block's sites are ever held as
// BindingSite records: each block's sites go to `take`, in ascending order.
// plan as for findSites. Returns false when it stopped; the sites found up
// to the stop have been handed over.
inline constexpr std::int64_t kSearchBlock = 1 << 16;
bool searchBlocks(const SearchJob& job, const ScanPlan* plan, RunControl* control,
                  std::int64_t firstWindow, std::int64_t endWindow,
                  const std::function<void(const std::vector<BindingSite>&)>& take);

// The searches jobs[0 .. count - 1] of one template (the same sequence),
// each over windows firstWindow .. endWindow - 1, as searchBlocks makes
// them one by one (plans as there; null: the literal loop), without events
// or stops. Where the kernel can, a block's pair codes are made once for
// all of them. take(i, sites) gets search i's sites block by block, in
// ascending order.
void searchTogether(const SearchJob* jobs, const ScanPlan* const* plans, std::size_t count,
                    std::int64_t firstWindow, std::int64_t endWindow,
                    const std::function<void(std::size_t, const std::vector<BindingSite>&)>& take);

}  // namespace sitescan
