#include "engine/site_scan.h"

#include <algorithm>
#include <bit>

#include "engine/score.h"

namespace sitescan {

namespace {

// Windows per block: their codes (plus P - 1 more) stay in the first-level cache.
constexpr std::size_t kBlockWindows = 4096;
constexpr std::size_t kBlockGroups = kBlockWindows / 32;

// Set bits of a mask, without a library call on processors of the base
// instruction set.
inline std::uint32_t bitCount(std::uint32_t v) {
  v = v - ((v >> 1) & 0x55555555u);
  v = (v & 0x33333333u) + ((v >> 2) & 0x33333333u);
  return (((v + (v >> 4)) & 0x0F0F0F0Fu) * 0x01010101u) >> 24;
}

// Set bits of the words a[0 .. n - 1], with the processor's popcount where
// it has one (chosen once).
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
__attribute__((target("popcnt"))) std::uint32_t bitCountPopcnt(const std::uint32_t* a, std::size_t n) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += static_cast<std::uint32_t>(__builtin_popcount(a[i]));
  return sum;
}
#endif
std::uint32_t bitCountPortable(const std::uint32_t* a, std::size_t n) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += bitCount(a[i]);
  return sum;
}
std::uint32_t bitCount(const std::uint32_t* a, std::size_t n) {
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
  static const bool popcnt = __builtin_cpu_supports("popcnt");
  if (popcnt) return bitCountPopcnt(a, n);
#endif
  return bitCountPortable(a, n);
}

// ORs the masks of a block's groups (and, where given, its occupied words)
// into the first ones.
void orMasks(std::size_t groups, const std::uint32_t* a, const std::uint32_t* c,
             const std::uint64_t* occ, std::uint32_t* anchored, std::uint32_t* candidates,
             std::uint64_t* occupied) {
  for (std::size_t g = 0; g < groups; ++g) {
    anchored[g] |= a[g];
    candidates[g] |= c[g];
  }
  if (occ)
    for (std::size_t w = 0; w < (groups + 63) / 64; ++w) occupied[w] |= occ[w];
}

// The shared scan of a block (searchTogether) for the plan's other anchor
// bases, their masks ORed into the plan's own; an anchorless plan's masks
// cleared. Out of the common path: only a degenerate 3' letter under the
// iupac rule comes here.
[[gnu::noinline]] void addSharedAnchors(const KernelOps& ops, ScanTriplesFn scanTriples,
                                        const ScanPlan& plan, const std::uint8_t* codes, const char* bytes,
                                        std::size_t valid, std::size_t groups,
                                        std::uint32_t* anchored, std::uint32_t* candidates,
                                        std::uint64_t* occupied) {
  const std::size_t used = (valid + 31) / 32;
  if (plan.anchorless()) {
    std::fill(anchored, anchored + groups, 0u);
    std::fill(candidates, candidates + groups, 0u);
    std::fill(occupied, occupied + (groups + 63) / 64, std::uint64_t{0});
    return;
  }
  for (const ScanPlan& other : plan.otherAnchors()) {
    std::uint32_t a[kBlockGroups], c[kBlockGroups];
    std::uint64_t occ[(kBlockGroups + 63) / 64];
    if (scanTriples) {
      scanTriples(other, codes, bytes, valid, a, c, occ);
    } else {
      ops.scanPairsByBytes(other, codes, bytes, groups, a, c, occ);
      if (valid % 32) c[used - 1] &= (1u << (valid % 32)) - 1;
    }
    orMasks(scanTriples ? used : groups, a, c, occ, anchored, candidates, occupied);
  }
}

// Triple codes of the n bytes at `bytes` for the kernel's triple scan:
// codes of bases alone where the stretch has no other byte (the cheaper
// lookup), else those of any bytes. Returns the scan that reads them.
ScanTriplesFn encodeTripleCodes(const KernelOps& ops, const char* bytes, std::size_t n,
                                std::uint8_t* codes) {
  if (ops.encodeBaseTriples && ops.encodeBaseTriples(bytes, n, codes)) return ops.scanBaseTriples;
  ops.encodeTriples(bytes, n, codes);
  return ops.scanTriples;
}

// The search as written: every anchored window scored by bindingScore.
bool findLiteral(std::vector<BindingSite>& out, const SearchJob& f,
                 RunControl* control, std::int64_t first, std::int64_t end) {
  const std::size_t p = f.primer.size();
  const std::size_t anchorAt = f.direction == Upstream ? p - 1 : 0;
  char bases[4];
  const int anchors = anchorBases(f.primer[anchorAt], f.anchor, bases);
  auto anchored = [&](char b) {
    for (int k = 0; k < anchors; ++k)
      if (b == bases[k]) return true;
    return false;
  };
  for (std::int64_t i = first; i < end; ++i) {
    if (!anchored(f.sequence[static_cast<std::size_t>(i) + anchorAt])) continue;
    const double s = bindingScore(f.primer, f.sequence.substr(static_cast<std::size_t>(i), p));
    if (s >= f.threshold) out.push_back(siteOf(f, i, s));
    if (control) {
      control->eventPoint();
      // The flag can only change while an event is processed.
      if (control->stopRequested()) return false;
    }
  }
  return true;
}

bool findPlanned(Kernel kernel, const ScanPlan& plan, std::vector<BindingSite>& out,
                 const SearchJob& f, RunControl* control, std::int64_t first, std::int64_t end) {
  const std::size_t p = plan.primerLength();
  const KernelOps& ops = kernelOps(kernel);
  std::vector<std::uint8_t> codes(kBlockWindows + p + 64);
  std::uint32_t anchored[kBlockGroups], candidates[kBlockGroups];
  std::uint64_t occupied[(kBlockGroups + 63) / 64];
  const char* seq = f.sequence.data();

  auto scoreAll = [&](std::uint32_t bits, std::int64_t base) {
    while (bits) {
      const std::int64_t i = base + std::countr_zero(bits);
      bits &= bits - 1;
      double s;
      if (ops.scoreWindow(plan, seq + i, s)) out.push_back(siteOf(f, i, s));
    }
  };

  for (std::int64_t i0 = first; i0 < end; i0 += static_cast<std::int64_t>(kBlockWindows)) {
    const std::size_t nb = static_cast<std::size_t>(std::min<std::int64_t>(kBlockWindows, end - i0));
    const std::size_t groups = (nb + 31) / 32;
    // Windows i0 .. i0 + nb - 1 read bytes up to i0 + nb + P - 2 <= N - 1.
    const std::size_t have = nb + p - 1;
    // With 128-entry lookups every stretch is scanned three positions per
    // lookup; otherwise a stretch of bases only (the common case) is scanned
    // two positions per table lookup, and pair codes need the byte after the
    // stretch too.
    ScanTriplesFn scanTriples = nullptr;
    if (ops.scanTriples) {
      scanTriples = encodeTripleCodes(ops, seq + i0, have, codes.data());
      scanTriples(plan, codes.data(), seq + i0, nb, anchored, candidates, occupied);
    } else if (ops.pairsFaster && static_cast<std::size_t>(i0) + have < f.sequence.size() &&
        ops.encodePairs(seq + i0, have, plan.anchor(), codes.data())) {
      std::fill(codes.begin() + static_cast<std::ptrdiff_t>(have), codes.end(), 0);
      ops.scanPairs(plan, plan.pairTables(), plan.pairCount(), codes.data(), groups, anchored, candidates);
    } else {
      ops.encode(seq + i0, have, plan.anchor(), codes.data());
      std::fill(codes.begin() + static_cast<std::ptrdiff_t>(have), codes.end(), 0);
      ops.scan(plan, plan.laneTables(), plan.primerLength(), codes.data(), groups, anchored, candidates);
    }
    // The plan's other anchor bases: the same scan once more for each (its
    // codes carry the anchor flag), the masks ORed.
    for (const ScanPlan& other : plan.otherAnchors()) {
      std::uint32_t a[kBlockGroups], c[kBlockGroups];
      std::uint64_t occ[(kBlockGroups + 63) / 64];
      if (scanTriples) {
        scanTriples(other, codes.data(), seq + i0, nb, a, c, occ);
      } else if (ops.pairsFaster && static_cast<std::size_t>(i0) + have < f.sequence.size() &&
                 ops.encodePairs(seq + i0, have, other.anchor(), codes.data())) {
        std::fill(codes.begin() + static_cast<std::ptrdiff_t>(have), codes.end(), 0);
        ops.scanPairs(other, other.pairTables(), other.pairCount(), codes.data(), groups, a, c);
      } else {
        ops.encode(seq + i0, have, other.anchor(), codes.data());
        std::fill(codes.begin() + static_cast<std::ptrdiff_t>(have), codes.end(), 0);
        ops.scan(other, other.laneTables(), other.primerLength(), codes.data(), groups, a, c);
      }
      orMasks(groups, a, c, ops.scanTriples ? occ : nullptr, anchored, candidates, occupied);
    }
    if (nb % 32) {
      const std::uint32_t valid = (1u << (nb % 32)) - 1;
      anchored[groups - 1] &= valid;
      candidates[groups - 1] &= valid;
    }

    // Event points of the block: one per anchored window.
    const std::uint32_t points = control ? bitCount(anchored, groups) : 0;
    if (!control || points < control->pointsUntilEvent()) {
      if (ops.scanTriples) {
        // Only the groups with a candidate, in window order.
        for (std::size_t word = 0; word < (groups + 63) / 64; ++word)
          for (std::uint64_t bits = occupied[word]; bits; bits &= bits - 1) {
            const std::size_t g = 64 * word + static_cast<std::size_t>(std::countr_zero(bits));
            scoreAll(candidates[g], i0 + static_cast<std::int64_t>(32 * g));
          }
      } else {
        for (std::size_t g = 0; g < groups; ++g)
          if (candidates[g]) scoreAll(candidates[g], i0 + static_cast<std::int64_t>(32 * g));
      }
      if (control && points) control->eventPoint(points);
      continue;
    }
    for (std::size_t g = 0; g < groups; ++g) {
      const std::int64_t base = i0 + static_cast<std::int64_t>(32 * g);
      std::uint32_t a = anchored[g], c = candidates[g];
      // One event point per anchored window, in window order: the windows up
      // to the one whose point reaches the interface are finished first, and
      // the stop test follows that event, as in the literal loop.
      while (a) {
        const std::uint32_t need = control->pointsUntilEvent();
        const std::uint32_t k = bitCount(a);
        if (k < need) {
          scoreAll(c, base);
          control->eventPoint(k);
          break;
        }
        std::uint32_t bits = a;
        for (std::uint32_t n = 1; n < need; ++n) bits &= bits - 1;
        const int at = std::countr_zero(bits);
        const std::uint32_t upTo = at == 31 ? 0xFFFFFFFFu : ((2u << at) - 1);
        scoreAll(c & upTo, base);
        c &= ~upTo;
        a &= ~upTo;
        control->eventPoint(need);
        if (control->stopRequested()) return false;
      }
    }
  }
  return true;
}

}  // namespace

bool plansSearch(const SearchJob& job) {
  return !job.primer.empty() && job.windowCount() > 0 && usesPlan(job.primer.size(), job.windowCount());
}

std::unique_ptr<ScanPlan> planFor(const SearchJob& job) {
  // One plan for the whole search (building it costs about P^2 bound
  // evaluations, as much as scanning tens of thousands of windows).
  if (!plansSearch(job)) return nullptr;
  return std::make_unique<ScanPlan>(job.primer, job.direction, job.threshold, job.anchor);
}

bool findSites(Kernel kernel, const ScanPlan* plan, const SearchJob& job,
               std::vector<BindingSite>& out, RunControl* control, std::int64_t firstWindow,
               std::int64_t endWindow) {
  const std::int64_t windows = job.windowCount();
  if (job.primer.empty() || windows <= 0) return true;
  if (control && control->stopRequested()) return false;
  firstWindow = std::max<std::int64_t>(firstWindow, 0);
  endWindow = std::min(endWindow, windows);
  if (firstWindow >= endWindow) return true;
  if (!plan) return findLiteral(out, job, control, firstWindow, endWindow);
  if (plan->anchorless()) return true;
  return findPlanned(kernel, *plan, out, job, control, firstWindow, endWindow);
}

bool findSites(Kernel kernel, const SearchJob& job, std::vector<BindingSite>& out,
               RunControl* control, std::int64_t firstWindow, std::int64_t endWindow) {
  const std::int64_t range =
      std::min(endWindow, job.windowCount()) - std::max<std::int64_t>(firstWindow, 0);
  std::unique_ptr<ScanPlan> plan;
  if (!job.primer.empty() && range > 0 && usesPlan(job.primer.size(), range))
    plan = std::make_unique<ScanPlan>(job.primer, job.direction, job.threshold, job.anchor);
  return findSites(kernel, plan.get(), job, out, control, firstWindow, endWindow);
}

bool findSites(const SearchJob& job, std::vector<BindingSite>& out, RunControl* control,
               std::int64_t firstWindow, std::int64_t endWindow) {
  return findSites(bestKernel(), job, out, control, firstWindow, endWindow);
}

bool searchBlocks(const SearchJob& job, const ScanPlan* plan, RunControl* control,
                  std::int64_t firstWindow, std::int64_t endWindow,
                  const std::function<void(const std::vector<BindingSite>&)>& take) {
  std::vector<BindingSite> found;
  for (std::int64_t first = firstWindow; first < endWindow; first += kSearchBlock) {
    const std::int64_t end = std::min(endWindow, first + kSearchBlock);
    found.clear();
    const bool finished = findSites(bestKernel(), plan, job, found, control, first, end);
    take(found);
    if (!finished) return false;
  }
  return true;
}

void searchTogether(const SearchJob* jobs, const ScanPlan* const* plans, std::size_t count,
                    std::int64_t firstWindow, std::int64_t endWindow,
                    const std::function<void(std::size_t, const std::vector<BindingSite>&)>& take) {
  const KernelOps& ops = kernelOps(bestKernel());
  std::vector<BindingSite> found;
  // The searches that share the codes: planned ones (the others search on
  // their own), on a kernel that tests anchors on the bytes.
  std::size_t longest = 0;
  std::vector<std::size_t> shared;
  for (std::size_t i = 0; i < count; ++i) {
    if ((ops.scanPairsByBytes || ops.scanTriples) && plans[i] && jobs[i].windowCount() > 0) {
      shared.push_back(i);
      longest = std::max(longest, jobs[i].primer.size());
    } else {
      searchBlocks(jobs[i], plans[i], nullptr, firstWindow, endWindow,
                   [&](const std::vector<BindingSite>& sites) { take(i, sites); });
    }
  }
  if (shared.empty()) return;
  const std::string_view seq = jobs[shared[0]].sequence;
  std::vector<std::uint8_t> codes(kBlockWindows + longest + 64);
  std::uint32_t anchored[kBlockGroups], candidates[kBlockGroups];
  std::uint64_t occupied[(kBlockGroups + 63) / 64];
  // No window starts at or past the template's end, whatever range the
  // caller asks for: the codes below are read from the template's bytes.
  firstWindow = std::max<std::int64_t>(firstWindow, 0);
  endWindow = std::min<std::int64_t>(endWindow, static_cast<std::int64_t>(seq.size()));
  for (std::int64_t i0 = firstWindow; i0 < endWindow; i0 += static_cast<std::int64_t>(kBlockWindows)) {
    const std::int64_t i1 = std::min(endWindow, i0 + static_cast<std::int64_t>(kBlockWindows));
    const std::size_t nb = static_cast<std::size_t>(i1 - i0);
    const std::size_t groups = (nb + 31) / 32;
    // The codes of every window of the block for the longest primer. Triple
    // codes exist for any bytes: those of the bytes up to the template's end
    // serve every search (a search's windows cover no byte past it). Pair
    // codes need the byte after them and the anchor loads of whole groups
    // within the sequence; a block of other bytes than A, C, G and T, or one
    // at the template's end, is then searched by each search on its own.
    const std::size_t have = nb + longest - 1;
    bool together;
    ScanTriplesFn scanTriples = nullptr;
    if (ops.scanTriples) {
      scanTriples = encodeTripleCodes(ops, seq.data() + i0,
                                      std::min(have, seq.size() - static_cast<std::size_t>(i0)), codes.data());
      together = true;
    } else {
      together = static_cast<std::size_t>(i0) + 32 * groups + longest < seq.size() &&
                 ops.encodePairs(seq.data() + i0, have, '\0', codes.data());
      if (together) std::fill(codes.begin() + static_cast<std::ptrdiff_t>(have), codes.end(), 0);
    }
    for (std::size_t i : shared) {
      const SearchJob& job = jobs[i];
      const std::int64_t e = std::min(i1, job.windowCount());
      found.clear();
      if (!together) {
        if (i0 < e) findSites(ops.kernel, plans[i], job, found, nullptr, i0, e);
      } else if (i0 < e) {
        const ScanPlan& plan = *plans[i];
        const std::size_t valid = static_cast<std::size_t>(e - i0);
        const std::size_t used = (valid + 31) / 32;
        if (scanTriples) {
          scanTriples(plan, codes.data(), seq.data() + i0, valid, anchored, candidates, occupied);
        } else {
          ops.scanPairsByBytes(plan, codes.data(), seq.data() + i0, groups, anchored, candidates, occupied);
          if (valid % 32) candidates[used - 1] &= (1u << (valid % 32)) - 1;
        }
        if (plan.moreAnchors())
          addSharedAnchors(ops, scanTriples, plan, codes.data(), seq.data() + i0, valid, groups, anchored,
                           candidates, occupied);
        // Most groups hold no candidate: only the occupied ones are visited,
        // in window order.
        for (std::size_t word = 0; word < (used + 63) / 64; ++word) {
          std::uint64_t groupBits = occupied[word];
          if (used < 64 * (word + 1)) groupBits &= (std::uint64_t{1} << (used % 64)) - 1;
          while (groupBits) {
            const std::size_t g = 64 * word + static_cast<std::size_t>(std::countr_zero(groupBits));
            groupBits &= groupBits - 1;
            std::uint32_t bits = candidates[g];
            while (bits) {
              const std::int64_t w = i0 + static_cast<std::int64_t>(32 * g) + std::countr_zero(bits);
              bits &= bits - 1;
              double score;
              if (ops.scoreWindow(plan, seq.data() + w, score)) found.push_back(siteOf(job, w, score));
            }
          }
        }
      }
      take(i, found);
    }
  }
}

}  // namespace sitescan
