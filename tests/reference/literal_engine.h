// A slow, literal rendering of the matching engine, the run's searches and
// the result-file layout, kept for the tests only. Every algorithm is written
// the plain way: per-position weight arrays, sums in position order, linked
// lists walked from the front at every insert, the downstream list walked
// from its head for every upstream site. The fast code in engine/, input/ and pipeline/
// must give the same records, the same order and the same bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "engine/products.h"
#include "engine/sites.h"
#include "settings/run_settings.h"
#include "input/template_reader.h"

namespace literal {

// ---- alphabet ------------------------------------------------------------
bool normalizePrimer(std::string& primer);
std::string reverseComplement(const std::string& primer);
bool basesCompatible(char primerBase, char templateBase);

// ---- score ---------------------------------------------------------------
// ln(x) * 1.44269504088896, 0 for x <= 0.
double log2Of(double x);
double bindingScore(const std::string& primer, const std::string& window);

// ---- sites ---------------------------------------------------------------
struct SiteRecord {
  std::string window;
  std::string primer;
  std::int32_t templateNumber = -1;
  double score = 0.0;
  std::int32_t begin = 0;
  std::int32_t end = 0;
  std::int32_t direction = 1;
  std::int32_t primerNumber = 0;
};

// Following the list from its front, begin never decreases; the later insert
// comes first among equal begins.
struct SiteList {
  std::list<SiteRecord> records;
};

// Events: called once per window that passed the anchor test (search) or per
// upstream site (prediction). stopFlag may be null; only the value 1 stops.
using EventHook = std::function<void()>;

void searchBindingSites(SiteList& list, const std::string& templateSequence,
                        std::int32_t templateNumber, std::int32_t direction,
                        const std::string& primer, double threshold, std::int32_t primerNumber,
                        const int* stopFlag = nullptr, const EventHook& onEvent = {},
                        AnchorRule anchor = AnchorRule::Exact);

// ---- products ------------------------------------------------------------
struct ProductRecord {
  std::string upstream;
  std::string downstream;
  std::int32_t templateNumber = 0;
  double iup = 0.0;
  double idn = 0.0;
  double pa = 0.0;
  std::int32_t begin = 0;
  std::int32_t end = 0;
  std::int32_t length = 0;
  std::int32_t downPrimer = 0;
  std::int32_t upPrimer = 0;
};

struct ProductList {
  std::list<ProductRecord> records;
  std::int32_t count = 0;
};

void predictProducts(const SiteList& upstreamSites, const SiteList& downstreamSites,
                     ProductList& products, std::int32_t templateNumber, std::int32_t minProduct,
                     std::int32_t maxProduct, double paThreshold, PaFormula formula,
                     const int* stopFlag = nullptr, const EventHook& onEvent = {});

// ---- views in the engine's record types ------------------------------------
// The string views point into the literal lists, which must outlive them.
std::vector<BindingSite> toEngine(const SiteList& list);
std::vector<Product> toEngine(const ProductList& list);
std::vector<BindingSite> toVector(const ::SiteList& list);

// Field-by-field equality, doubles compared bit for bit (NaN equals NaN of
// the same bits); Product::insertion is ignored.
bool sameSite(const BindingSite& a, const BindingSite& b);
bool sameProduct(const Product& a, const Product& b);
std::string describe(const BindingSite& s);
std::string describe(const Product& p);

// ---- template and result file --------------------------------------------
TemplateRecord parseTemplate(const std::string& fileBytes);

std::string formatResultFile(const ProductList& products,
                             const std::vector<TemplateRecord>& templates, const std::string& pm1,
                             const std::string& pm2, const RunSettings& settings);

// A whole run without stops or events: primers normalised (false when one
// is rejected), every template file of the settings read and parsed
// (false with error when one cannot be read), the two or four searches and
// the prediction per template, and the result file's bytes in out.
bool runToResultFile(const RunSettings& settings, std::string& out, std::string& error);

// The same from templates already in memory.
bool runToResultFile(const RunSettings& settings, const std::vector<TemplateRecord>& templates,
                     std::string& out);

}  // namespace literal
