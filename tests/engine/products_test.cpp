#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/control.h"
#include "engine/products.h"
#include "engine/sites.h"

namespace {

class CountingControl : public RunControl {
 public:
  explicit CountingControl(int* flag, int stopAt = -1)
      : RunControl(flag, 1), flag_(flag), stopAt_(stopAt) {}
  int events = 0;

 protected:
  void processPendingEvent() override {
    if (++events == stopAt_) *flag_ = 1;
  }

 private:
  int* flag_;
  int stopAt_;
};

BindingSite site(std::int32_t begin, std::int32_t length, double score, std::int32_t primer,
                 std::int32_t direction) {
  BindingSite s;
  s.begin = begin;
  s.end = begin + length - 1;
  s.score = score;
  s.primerNumber = primer;
  s.direction = direction;
  s.templateNumber = 1;
  return s;
}

SiteList listOf(std::initializer_list<BindingSite> sites) {
  SiteList l;
  for (const BindingSite& s : sites) l.insert(s);
  return l;
}

// Upstream begin 100, Min 200, Max 3200: ends 299 .. 3300.
TEST(Predict, DistanceBounds) {
  struct Case {
    std::int32_t downEnd;
    bool paired;
    std::int32_t length;
  } cases[] = {
      {99, false, 0},     // negative distance
      {299, false, 0},    // distance 199
      {300, true, 201},   // distance 200
      {3299, true, 3200}, // distance 3199
      {3300, false, 0},   // distance 3200 ends the scan
  };
  for (const Case& c : cases) {
    const SiteList up = listOf({site(100, 20, 1.0, 1, Upstream)});
    const SiteList down = listOf({site(c.downEnd - 19, 20, 1.0, 2, Downstream)});
    ProductList products;
    predictProducts(up, down, products, 1, 200, 3200, 0.8, PaProduct);
    ASSERT_EQ(products.count(), c.paired ? 1 : 0) << "end " << c.downEnd;
    if (c.paired) {
      const Product& p = products.ordered()[0];
      EXPECT_EQ(p.length, c.length);
      EXPECT_EQ(p.begin, 100);
      EXPECT_EQ(p.end, c.downEnd);
      EXPECT_EQ(p.upPrimer, 1);
      EXPECT_EQ(p.downPrimer, 2);
    }
  }
}

TEST(Predict, ScanRuleWithEndsFallingBack) {
  // Downstream list by begin: ends 350, 3400 (a long primer), 340. The scan
  // for the upstream site at 100 stops at the 3400 end (distance 3300), so the
  // site ending at 340 is missed although it lies within the bounds.
  const SiteList up = listOf({site(100, 20, 1.0, 1, Upstream)});
  const SiteList down = listOf({site(331, 20, 1.0, 1, Downstream), site(340, 3061, 1.0, 2, Downstream),
                                site(341, 0, 1.0, 1, Downstream)});
  ProductList products;
  predictProducts(up, down, products, 1, 200, 3200, 0.0, PaProduct);
  ASSERT_EQ(products.count(), 1);
  EXPECT_EQ(products.ordered()[0].end, 350);

  // The lower bound is applied only while looking for the first partner: a
  // later downstream site whose end fell back below it is still paired, and
  // a product of length 0 or less can be formed.
  const SiteList up2 = listOf({site(100, 20, 1.0, 1, Upstream)});
  const SiteList down2 = listOf({site(90, 30, 1.0, 2, Downstream),   // end 119, distance 19
                                 site(95, 1, 1.0, 1, Downstream)});  // end 95, distance -5
  ProductList p2;
  predictProducts(up2, down2, p2, 1, 10, 100, 0.0, PaProduct);
  ASSERT_EQ(p2.count(), 2);
  EXPECT_EQ(p2.ordered()[0].length, -4) << "the later insert comes first among equal Pa";
  EXPECT_EQ(p2.ordered()[1].length, 20);
}

TEST(Predict, PaFormulasAndThreshold) {
  struct Case {
    double iup, idn;
    PaFormula formula;
    double threshold;
    bool product;
    double pa;
  } cases[] = {
      {0.9, 0.8, PaMean, 0.8, true, (0.8 + 0.9) * 0.5},
      {0.9, 0.8, PaProduct, 0.8, false, 0},
      {0.9, 0.9, PaProduct, 0.8, true, 0.9 * 0.9},
      {0.9, 0.88, PaProduct, 0.8, false, 0},
      {0.9, 0.8, PaProduct, 0.9 * 0.8, true, 0.9 * 0.8},  // equal to the threshold
  };
  for (const Case& c : cases) {
    const SiteList up = listOf({site(0, 20, c.iup, 1, Upstream)});
    const SiteList down = listOf({site(300, 20, c.idn, 2, Downstream)});
    ProductList products;
    predictProducts(up, down, products, 1, 200, 3200, c.threshold, c.formula);
    ASSERT_EQ(products.count(), c.product ? 1 : 0) << c.iup << " " << c.idn << " f" << static_cast<int>(c.formula);
    if (c.product) {
      const Product& p = products.ordered()[0];
      EXPECT_EQ(p.pa, c.pa);
      EXPECT_EQ(p.iup, c.iup);
      EXPECT_EQ(p.idn, c.idn);
    }
  }
  // The worked values themselves.
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6f", (0.8 + 0.9) * 0.5);
  EXPECT_STREQ(buf, "0.850000");
  std::snprintf(buf, sizeof buf, "%.6f", 0.9 * 0.8);
  EXPECT_STREQ(buf, "0.720000");
}

TEST(Predict, OrderAcrossTemplates) {
  // Template 1: products with Pa 0.9 and 0.8; template 2: 0.95 and 0.9.
  ProductList products;
  const SiteList up1 = listOf({site(0, 20, 1.0, 1, Upstream)});
  const SiteList down1 = listOf({site(300, 20, 0.9, 2, Downstream), site(400, 20, 0.8, 2, Downstream)});
  const SiteList up2 = listOf({site(0, 20, 1.0, 1, Upstream)});
  const SiteList down2 = listOf({site(300, 20, 0.9, 1, Downstream), site(500, 20, 0.95, 2, Downstream)});
  predictProducts(up1, down1, products, 1, 200, 3200, 0.5, PaProduct);
  predictProducts(up2, down2, products, 2, 200, 3200, 0.5, PaProduct);
  ASSERT_EQ(products.count(), 4);
  const std::vector<Product>& l = products.ordered();
  struct {
    int tem;
    double pa;
    int end;
  } expected[] = {{2, 0.95, 519}, {2, 0.9, 319}, {1, 0.9, 319}, {1, 0.8, 419}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(l[i].templateNumber, expected[i].tem) << i;
    EXPECT_EQ(l[i].pa, expected[i].pa) << i;
    EXPECT_EQ(l[i].end, expected[i].end) << i;
  }
}

TEST(Predict, EventsAndStopFlag) {
  const SiteList none;
  const SiteList ups = listOf({site(0, 20, 1.0, 1, Upstream), site(10, 20, 1.0, 1, Upstream),
                               site(20, 20, 1.0, 1, Upstream)});
  const SiteList far = listOf({site(9000, 20, 1.0, 2, Downstream)});
  const SiteList near = listOf({site(300, 20, 1.0, 2, Downstream)});
  struct Case {
    const char* what;
    const SiteList& up;
    const SiteList& down;
    std::int64_t minP, maxP;
    int flag;
    int stopAt;
    int events, products;
  } cases[] = {
      {"empty upstream list", none, near, 200, 3200, 0, -1, 0, 0},
      {"empty downstream list", ups, none, 200, 3200, 0, -1, 3, 0},
      {"min not below max", ups, near, 3200, 200, 0, -1, 3, 0},
      {"one product per upstream site", ups, near, 200, 3200, 0, -1, 3, 3},
      // StopFlag is tested only before rating a pair within the bounds.
      {"flag set, nothing in bounds", ups, far, 200, 3200, 1, -1, 3, 0},
      {"flag set, pairs in bounds", ups, near, 200, 3200, 1, -1, 0, 0},
      {"flag raised at the first event", ups, near, 200, 3200, 0, 1, 1, 1},
  };
  for (const Case& c : cases) {
    int flag = c.flag;
    CountingControl control(&flag, c.stopAt);
    ProductList products;
    predictProducts(c.up, c.down, products, 1, c.minP, c.maxP, 0.5, PaProduct, &control);
    EXPECT_EQ(control.events, c.events) << c.what;
    EXPECT_EQ(products.count(), c.products) << c.what;
    EXPECT_EQ(static_cast<int>(products.ordered().size()), products.count()) << c.what;
  }
}

TEST(ProductListOrder, EqualPaLaterFirstAndManyInserts) {
  ProductList list;
  // Interleaved equal values: the later insert of equal pa comes first.
  const double pas[] = {0.5, 0.9, 0.5, 0.7, 0.9, 0.5};
  for (int i = 0; i < 6; ++i) {
    Product p;
    p.pa = pas[i];
    p.begin = i;
    list.insert(p);
  }
  std::vector<int> order;
  for (const Product& p : list.ordered()) order.push_back(p.begin);
  EXPECT_EQ(order, (std::vector<int>{4, 1, 3, 5, 2, 0}));
  // Inserting after reading keeps the invariant.
  Product late;
  late.pa = 0.7;
  late.begin = 6;
  list.insert(late);
  order.clear();
  for (const Product& p : list.ordered()) order.push_back(p.begin);
  EXPECT_EQ(order, (std::vector<int>{4, 1, 6, 3, 5, 2, 0}));
  EXPECT_EQ(list.count(), 7);
}

}  // namespace

namespace {

// A run holds millions of products until they are written: the record is
// kept small (its bytes are cut from the template when written).
static_assert(sizeof(Product) <= 64, "a product record within 64 bytes");

Product withPa(double pa, std::int32_t begin) {
  Product p;
  p.pa = pa;
  p.begin = begin;
  return p;
}

// Batches moved into a list give the order, the insertion numbers and the
// ties of the same products inserted one by one; taking them out gives them
// back in insertion order, also after the list was ordered.
TEST(ProductList, BatchesInsertAsOneByOne) {
  const std::vector<std::vector<double>> cases[] = {
      {{0.9, 0.8, 0.7}},                   // already in order
      {{0.5, 0.9, 0.9, 0.1}, {0.9, 0.5}},  // ties, a second batch into a held list
      {{}, {0.3}, {0.3, 0.3}},             // an empty batch first
  };
  for (const auto& batches : cases) {
    ProductList one, all;
    std::int32_t begin = 0;
    for (const std::vector<double>& batch : batches) {
      std::vector<Product> made;
      for (double pa : batch) {
        one.insert(withPa(pa, begin));
        made.push_back(withPa(pa, begin++));
      }
      all.insertAll(std::move(made));
    }
    ASSERT_EQ(all.count(), one.count());
    for (std::size_t i = 0; i < one.ordered().size(); ++i) {
      EXPECT_EQ(all.ordered()[i].begin, one.ordered()[i].begin) << i;
      EXPECT_EQ(all.ordered()[i].insertion, one.ordered()[i].insertion) << i;
    }
    const std::vector<Product> back = all.takeInInsertionOrder();
    EXPECT_TRUE(all.empty());
    ASSERT_EQ(back.size(), static_cast<std::size_t>(begin));
    for (std::size_t i = 0; i < back.size(); ++i) EXPECT_EQ(back[i].begin, static_cast<std::int32_t>(i));
  }
}

}  // namespace
