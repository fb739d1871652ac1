#include "engine/products.h"

#include <algorithm>
#include <limits>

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

void ProductList::insertAll(std::vector<Product>&& products) {
  if (items_.empty() && nextInsertion_ == 0) {
    items_ = std::move(products);
    sorted_ = true;
    for (std::size_t i = 0; i < items_.size(); ++i) {
      items_[i].insertion = nextInsertion_++;
      if (sorted_ && i > 0 && !(items_[i].pa < items_[i - 1].pa)) sorted_ = false;
    }
    products.clear();
    return;
  }
  items_.reserve(items_.size() + products.size());
  for (const Product& p : products) insert(p);
  products.clear();
  products.shrink_to_fit();
}

std::vector<Product> ProductList::takeInInsertionOrder() {
  if (everSorted_)
    std::sort(items_.begin(), items_.end(),
              [](const Product& a, const Product& b) { return a.insertion < b.insertion; });
  std::vector<Product> taken = std::move(items_);
  items_.clear();
  sorted_ = true;
  everSorted_ = false;
  nextInsertion_ = 0;
  return taken;
}

const std::vector<Product>& ProductList::ordered() const {
  if (!sorted_) {
    std::sort(items_.begin(), items_.end(), [](const Product& a, const Product& b) {
      if (a.pa != b.pa) return a.pa > b.pa;
      return a.insertion > b.insertion;
    });
    sorted_ = true;
    everSorted_ = true;
  }
  return items_;
}

namespace {
// Downstream sites per block of the score maxima.
constexpr std::size_t kScoreBlock = 64;
}  // namespace

void predictProducts(const SiteList& upstreamSites, const SiteList& downstreamSites,
                     ProductList& products, std::int32_t templateNumber,
                     std::int64_t minProduct, std::int64_t maxProduct, double paThreshold,
                     PaFormula formula, RunControl* control) {
  const std::size_t nd = downstreamSites.size();
  auto paOf = [&](double up, double down) {
    return formula == PaMean ? (down + up) * 0.5 : down * up;
  };
  // The highest score of every block of downstream sites. For one upstream
  // site, Pa is a non-decreasing function of the downstream score (rounded
  // addition, and multiplication by a score >= 0, are monotone), so when the
  // block's best score gives a Pa below the threshold, no site of the block
  // forms a product and the block is passed over whole. With dense site
  // lists and a strict Pa threshold this skips almost every pair.
  std::vector<double> blockBest((nd + kScoreBlock - 1) / kScoreBlock,
                                -std::numeric_limits<double>::infinity());
  for (std::size_t j = 0; j < nd; ++j) {
    double& best = blockBest[j / kScoreBlock];
    const double score = downstreamSites.scoreAt(j);
    if (score > best) best = score;  // NaN never wins
  }

  // For upstream site u the literal scan pairs the downstream sites from
  // start(u), the first whose distance reaches minProduct, up to stop(u),
  // the first from there whose distance reaches maxProduct. Both move only
  // forward as begins rise: for a larger begin every distance is smaller, so
  // no earlier index can satisfy the tests that the later one was the first
  // to satisfy. Keeping them between upstream sites replaces the walks from
  // the list's head.
  std::size_t start = 0, stop = 0;
  const std::size_t nu = upstreamSites.size();
  for (std::size_t i = 0; i < nu; ++i) {
    // A site's fields are read one by one: most upstream sites pair with
    // nothing (100 pairs on 5.4 Mbp: about 4,000 sites a list, 4 downstream
    // sites in reach of each, 7 products a pair), and the whole site is
    // formed only for a product.
    const std::int64_t ub = upstreamSites.beginAt(i);
    while (start < nd && downstreamSites.endAt(start) - ub < minProduct) ++start;
    stop = std::max(stop, start);
    while (stop < nd && downstreamSites.endAt(stop) - ub < maxProduct) ++stop;
    // The stop flag changes only while an event is processed (after each
    // upstream site), so one test before the first pair of this site is the
    // test the literal loop makes before every pair.
    if (start < stop && control && control->stopRequested()) return;
    const double us = upstreamSites.scoreAt(i);
    const bool monotone = formula == PaMean || us >= 0.0;
    for (std::size_t j = start; j < stop;) {
      if (monotone && j % kScoreBlock == 0 && j + kScoreBlock <= stop &&
          paOf(us, blockBest[j / kScoreBlock]) < paThreshold) {
        j += kScoreBlock;
        continue;
      }
      const double pa = paOf(us, downstreamSites.scoreAt(j));
      if (pa >= paThreshold) {
        const BindingSite u = upstreamSites[i];
        const BindingSite d = downstreamSites[j];
        Product p;
        p.upLength = static_cast<std::uint32_t>(u.window.size());
        p.downLength = static_cast<std::uint32_t>(d.window.size());
        p.templateNumber = templateNumber;
        p.iup = u.score;
        p.idn = d.score;
        p.pa = pa;
        p.begin = u.begin;
        p.end = d.end;
        p.length = d.end - u.begin + 1;
        p.downPrimer = static_cast<std::int8_t>(d.primerNumber);
        p.upPrimer = static_cast<std::int8_t>(u.primerNumber);
        products.insert(p);
      }
      ++j;
    }
    if (control) control->eventPoint();
  }
}
