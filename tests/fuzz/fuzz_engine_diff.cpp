// Differential: short primers (degenerate codes, U, lower case, characters
// outside the alphabet) and small templates through the engine and through
// the literal reference. Any difference in the primers, sites, products,
// their order, a double's bits or the result file's bytes is a crash.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/alphabet.h"
#include "engine/products.h"
#include "engine/scan_kernels.h"
#include "engine/scan_plan.h"
#include "engine/site_scan.h"
#include "engine/sites.h"
#include "output/result_writer.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/reference/literal_engine.h"

namespace {

// What a user may type as a primer: the codes in both cases and some that
// are not codes.
constexpr char kPrimerChars[] = "ACGTURYKMSWBDHVNacgturykmswbdhvnXZEIOPJQxz1 -*.\t";
constexpr std::size_t kPrimerCharCount = sizeof kPrimerChars - 1;

// What a cleaned template can hold: upper-case bases most of the time, then
// N, other codes, gaps, tabs, digits, ">" and bytes above 127.
constexpr char kTemplateOther[] = "NNRYUKMSWBDHV-*\t>09X\x80\xc3\xff";
constexpr std::size_t kTemplateOtherCount = sizeof kTemplateOther - 1;

constexpr std::int32_t kMaxCompared = 1000;

double threshold(std::uint8_t b) {
  switch (b % 8) {
    case 0: return 0.0;
    case 1: return 1.0;
    default: return (b / 8) / 31.0;  // 0 .. 1 in 32 steps
  }
}

std::string primerFrom(FuzzInput& in) {
  const std::size_t length = 1 + in.byte() % 14;
  std::string s;
  for (std::size_t i = 0; i < length; ++i) {
    const std::uint8_t b = in.byte();
    // Mostly the four bases, so that sites are found.
    s.push_back(b < 160 ? "ACGT"[b & 3] : kPrimerChars[b % kPrimerCharCount]);
  }
  return s;
}

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

void sameSites(const SiteList& fast, const literal::SiteList& slow, const char* what) {
  const std::vector<BindingSite> a = literal::toVector(fast);
  const std::vector<BindingSite> b = literal::toEngine(slow);
  FUZZ_CHECK(a.size() == b.size(), "%s: %zu sites, literal %zu", what, a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i)
    FUZZ_CHECK(literal::sameSite(a[i], b[i]), "%s site %zu: %s, literal %s", what, i,
               literal::describe(a[i]).c_str(), literal::describe(b[i]).c_str());
}

// Every kernel this processor runs, on one search, against the literal
// search alone (the run's searches above take the best kernel only).
// Under both anchor rules.
void everyKernel(SearchJob job, const char* what) {
  for (AnchorRule rule : {AnchorRule::Exact, AnchorRule::Iupac}) {
    job.anchor = rule;
    literal::SiteList slow;
    literal::searchBindingSites(slow, std::string(job.sequence), job.templateNumber, job.direction,
                                std::string(job.primer), job.threshold, job.primerNumber, nullptr,
                                {}, rule);
    const std::vector<BindingSite> expected = literal::toEngine(slow);
    for (sitescan::Kernel k : sitescan::availableKernels()) {
      std::vector<BindingSite> fast;
      sitescan::findSites(k, job, fast, nullptr, 0, job.windowCount());
      FUZZ_CHECK(fast.size() == expected.size(), "%s, kernel %s: %zu sites, literal %zu", what,
                 sitescan::kernelName(k), fast.size(), expected.size());
      for (std::size_t i = 0; i < fast.size(); ++i)
        FUZZ_CHECK(literal::sameSite(fast[i], expected[i]), "%s, kernel %s, site %zu: %s, literal %s", what,
                   sitescan::kernelName(k), i, literal::describe(fast[i]).c_str(),
                   literal::describe(expected[i]).c_str());
      // The triple scan's early way out after every number of tables.
      std::unique_ptr<sitescan::ScanPlan> plan = sitescan::planFor(job);
      if (!plan || !sitescan::kernelOps(k).scanTriples) continue;
      for (std::size_t h = 1; h < plan->tripleCount(); ++h) {
        plan->setExitAfter(h);
        if (plan->exitAfter() == 0) continue;
        fast.clear();
        sitescan::findSites(k, plan.get(), job, fast, nullptr, 0, job.windowCount());
        FUZZ_CHECK(fast.size() == expected.size(), "%s, kernel %s, way out after %zu: %zu sites, literal %zu",
                   what, sitescan::kernelName(k), h, fast.size(), expected.size());
        for (std::size_t i = 0; i < fast.size(); ++i)
          FUZZ_CHECK(literal::sameSite(fast[i], expected[i]), "%s, kernel %s, way out after %zu, site %zu",
                     what, sitescan::kernelName(k), h, i);
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The literal lists insert in linear time: keep inputs small.
  if (size > 700) return 0;
  FuzzInput in(data, size);
  const std::uint8_t flags = in.byte();
  RunSettings settings;
  settings.paFormula = (flags & 1) ? PaMean : PaProduct;
  settings.singlePrimer = (flags >> 1) & 1;
  settings.upThreshold = threshold(in.byte());
  settings.downThreshold = threshold(in.byte());
  settings.paThreshold = threshold(in.byte());
  settings.minProduct = in.byte() * 2u;
  settings.maxProduct = in.byte() * 2u;
  settings.primer1 = primerFrom(in);
  settings.primer2 = primerFrom(in);

  // Templates: the rest, split at 0xFE into at most four.
  std::vector<TemplateRecord> templates(1);
  bool hasNul = false;
  while (!in.empty()) {
    const std::uint8_t b = in.byte();
    if (b == 0xFE) {
      if (templates.size() == 4) break;
      templates.emplace_back();
      continue;
    }
    char c = b < 200 ? "ACGT"[b & 3] : kTemplateOther[b % kTemplateOtherCount];
    if (b == 0xFD) c = '\0';
    hasNul |= c == '\0';
    templates.back().sequence.push_back(c);
  }
  for (TemplateRecord& t : templates) {
    t.name = "Template_01";
    t.length = static_cast<std::int32_t>(t.sequence.size());
  }
  settings.templateCount = static_cast<std::int32_t>(templates.size());

  // Primers: normalisation, its verdict and the reverse complement.
  std::string pm1 = settings.primer1, pm2 = settings.primer2;
  std::string ref1 = pm1, ref2 = pm2;
  const bool ok1 = normalizePrimer(pm1), ok2 = normalizePrimer(pm2);
  FUZZ_CHECK(ok1 == literal::normalizePrimer(ref1) && pm1 == ref1, "primer 1 \"%s\"",
             settings.primer1.c_str());
  FUZZ_CHECK(ok2 == literal::normalizePrimer(ref2) && pm2 == ref2, "primer 2 \"%s\"",
             settings.primer2.c_str());
  if (!ok1 || !ok2) return 0;  // the run stops with a message here
  pm1 = upper(pm1);
  pm2 = upper(pm2);
  const std::string rc1 = reverseComplement(pm1), rc2 = reverseComplement(pm2);
  FUZZ_CHECK(rc1 == literal::reverseComplement(pm1), "reverse complement of %s", pm1.c_str());
  FUZZ_CHECK(rc2 == literal::reverseComplement(pm2), "reverse complement of %s", pm2.c_str());

  // The searches and predictions of a run, template by template.
  ProductList fastProducts;
  literal::ProductList slowProducts;
  for (std::size_t k = 0; k < templates.size(); ++k) {
    const std::int32_t n = static_cast<std::int32_t>(k + 1);
    const std::string& seq = templates[k].sequence;
    SiteList up, down;
    literal::SiteList slowUp, slowDown;
    searchBindingSites(up, {seq, n, Upstream, pm1, settings.upThreshold, 1});
    literal::searchBindingSites(slowUp, seq, n, 1, pm1, settings.upThreshold, 1);
    if (!settings.singlePrimer) {
      searchBindingSites(up, {seq, n, Upstream, pm2, settings.upThreshold, 2});
      literal::searchBindingSites(slowUp, seq, n, 1, pm2, settings.upThreshold, 2);
    }
    searchBindingSites(down, {seq, n, Downstream, rc1, settings.downThreshold, 1});
    literal::searchBindingSites(slowDown, seq, n, 0, rc1, settings.downThreshold, 1);
    if (!settings.singlePrimer) {
      searchBindingSites(down, {seq, n, Downstream, rc2, settings.downThreshold, 2});
      literal::searchBindingSites(slowDown, seq, n, 0, rc2, settings.downThreshold, 2);
    }
    everyKernel({seq, n, Upstream, pm1, settings.upThreshold, 1}, "primer 1 upstream");
    everyKernel({seq, n, Upstream, pm2, settings.upThreshold, 2}, "primer 2 upstream");
    everyKernel({seq, n, Downstream, rc1, settings.downThreshold, 1}, "primer 1 downstream");
    everyKernel({seq, n, Downstream, rc2, settings.downThreshold, 2}, "primer 2 downstream");
    sameSites(up, slowUp, "upstream");
    sameSites(down, slowDown, "downstream");
    predictProducts(up, down, fastProducts, n, settings.minProduct, settings.maxProduct,
                    settings.paThreshold, settings.paFormula);
    // The literal product list is quadratic in its length.
    if (fastProducts.count() > kMaxCompared) return 0;
    literal::predictProducts(slowUp, slowDown, slowProducts, n,
                             static_cast<std::int32_t>(settings.minProduct),
                             static_cast<std::int32_t>(settings.maxProduct), settings.paThreshold,
                             settings.paFormula);
  }
  FUZZ_CHECK(fastProducts.count() == slowProducts.count, "%d products, literal %d",
             fastProducts.count(), slowProducts.count);
  const std::vector<Product>& a = fastProducts.ordered();
  const std::vector<Product> b = literal::toEngine(slowProducts);
  FUZZ_CHECK(a.size() == b.size(), "%zu products listed, literal %zu", a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i)
    FUZZ_CHECK(literal::sameProduct(a[i], b[i]), "product %zu: %s, literal %s", i,
               literal::describe(a[i]).c_str(), literal::describe(b[i]).c_str());

  // The file's bytes. The literal layout writes windows as C strings, which
  // end at a NUL byte; compare only texts without one.
  if (!hasNul) {
    const std::string fast = formatResultFile(fastProducts, templates, pm1, pm2, settings);
    const std::string slow = literal::formatResultFile(slowProducts, templates, pm1, pm2, settings);
    FUZZ_CHECK(fast == slow, "result files differ (%zu and %zu bytes)", fast.size(), slow.size());
  }
  return 0;
}
