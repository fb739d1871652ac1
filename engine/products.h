// Pairing of binding sites into predicted products.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/control.h"
#include "engine/sites.h"

// How a product's amplification factor Pa is formed from its two site scores.
// The values are the dialog's numbers for the two formula buttons.
enum class PaFormula : std::int32_t {
  Mean = 1,     // Pa = (Iup + Idn) / 2
  Product = 2,  // Pa = Iup * Idn (the default)
};
inline constexpr PaFormula PaMean = PaFormula::Mean;
inline constexpr PaFormula PaProduct = PaFormula::Product;

// A predicted product. Its bases are not held: the sequence is the
// template's [begin, end], the upstream site's window the upLength bases
// from begin, the downstream site's the downLength bases that end at end
// (output/run_result.h gives them). A run can hold millions, so the record
// is kept within 64 bytes.
struct Product {
  double iup = 0.0;
  double idn = 0.0;
  double pa = 0.0;
  std::uint64_t insertion = 0;  // set by ProductList: the order of inserts
  std::int32_t templateNumber = 0;
  std::int32_t begin = 0;
  std::int32_t end = 0;
  std::int32_t length = 0;
  std::uint32_t upLength = 0;    // bases of the upstream site's window
  std::uint32_t downLength = 0;  // bases of the downstream site's window
  std::int8_t downPrimer = 0;
  std::int8_t upPrimer = 0;
};
static_assert(sizeof(Product) <= 64, "a product is held in at most 64 bytes");

// The products of a whole run by descending pa; among equal pa the product
// inserted later comes first. Inserting is O(1); the order is established
// once, when the list is read.
class ProductList {
 public:
  void insert(Product product);
  // Inserts the products in their order, as insert() one by one would; a
  // list still empty takes the vector over without a copy.
  void insertAll(std::vector<Product>&& products);
  std::int32_t count() const { return static_cast<std::int32_t>(items_.size()); }
  bool empty() const { return items_.empty(); }
  // The products in list order.
  const std::vector<Product>& ordered() const;
  // The products in the order they were inserted, taken out of the list
  // (which is left empty).
  std::vector<Product> takeInInsertionOrder();
  void clear() {
    items_.clear();
    items_.shrink_to_fit();
    sorted_ = true;
  }

 private:
  mutable std::vector<Product> items_;
  mutable bool sorted_ = true;
  mutable bool everSorted_ = false;  // whether items_ may have left insertion order
  std::uint64_t nextInsertion_ = 0;
};

// Pairs every upstream site with the downstream sites at a distance
// minProduct <= d.end - u.begin < maxProduct (as the scan rule gives it) and
// adds each pair whose Pa reaches paThreshold.
void predictProducts(const SiteList& upstreamSites, const SiteList& downstreamSites,
                     ProductList& products, std::int32_t templateNumber,
                     std::int64_t minProduct, std::int64_t maxProduct, double paThreshold,
                     PaFormula formula, RunControl* control = nullptr);
