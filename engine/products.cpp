#include "engine/products.h"

#include <algorithm>

void ProductList::insert(Product product) {
  product.insertion = nextInsertion_++;
  if (sorted_ && !items_.empty()) {
    const Product& last = items_.back();
    // Appending keeps the order only when the new product belongs after the
    // current last one: strictly lower pa.
    if (!(product.pa < last.pa)) sorted_ = false;
  }
  items_.push_back(product);
}

const std::vector<Product>& ProductList::ordered() const {
  if (!sorted_) {
    std::sort(items_.begin(), items_.end(), [](const Product& a, const Product& b) {
      if (a.pa != b.pa) return a.pa > b.pa;
      return a.insertion > b.insertion;
    });
    sorted_ = true;
  }
  return items_;
}

void predictProducts(const SiteList& upstreamSites, const SiteList& downstreamSites,
                     ProductList& products, std::int32_t templateNumber,
                     std::int64_t minProduct, std::int64_t maxProduct, double paThreshold,
                     std::int32_t formula, RunControl* control) {
  const std::size_t nd = downstreamSites.size();
  // For each upstream site the scan starts at the first downstream site whose
  // distance reaches minProduct. Upstream begins rise, so that first index
  // never moves back: keep it between upstream sites instead of walking the
  // downstream list from its head each time.
  std::size_t start = 0;
  for (const BindingSite& u : upstreamSites) {
    const std::int64_t ub = u.begin;
    while (start < nd && downstreamSites.endAt(start) - ub < minProduct) ++start;
    for (std::size_t j = start; j < nd; ++j) {
      if (!(downstreamSites.endAt(j) - ub < maxProduct)) break;
      if (control && control->stopRequested()) return;
      const double ds = downstreamSites.scoreAt(j);
      const double pa = formula == PaMean ? (ds + u.score) * 0.5 : ds * u.score;
      if (pa >= paThreshold) {
        const BindingSite d = downstreamSites[j];
        Product p;
        p.upstream = u.window;
        p.downstream = d.window;
        p.templateNumber = templateNumber;
        p.iup = u.score;
        p.idn = d.score;
        p.pa = pa;
        p.begin = u.begin;
        p.end = d.end;
        p.length = d.end - u.begin + 1;
        p.downPrimer = d.primerNumber;
        p.upPrimer = u.primerNumber;
        products.insert(p);
      }
    }
    if (control) control->eventPoint();
  }
}
