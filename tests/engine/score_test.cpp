#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <cstdio>
#include <string>

#include "engine/score.h"
#include "engine/sites.h"
#include "tests/reference/literal_engine.h"

namespace {

std::string sixDecimals(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6f", v);
  return buf;
}

// A 20-base window with 10 A/T and 10 C/G positions; the primer carries the
// mismatches, so each costs the weight of the template base it faces.
const std::string kWindow = "AAAAATTTTTCCCCCGGGGG";

TEST(BindingScore, WorkedExamples) {
  struct Case {
    const char* what;
    std::string primer, window;
    const char* expected;
  } cases[] = {
      {"one A/T mismatch", "CAAAATTTTTCCCCCGGGGG", kWindow, "0.979886"},
      {"the A/T mismatch elsewhere", "AAAAATTTTGCCCCCGGGGG", kWindow, "0.979886"},
      {"one C/G mismatch", "AAAAATTTTTACCCCGGGGG", kWindow, "0.969741"},
      {"the C/G mismatch elsewhere", "AAAAATTTTTCCCCCGGGGA", kWindow, "0.969741"},
      {"one of each", "CAAAATTTTTACCCCGGGGG", kWindow, "0.949266"},
      // 25 of 50 weight: 5 C/G (15) and 5 A/T (10) pair.
      {"half the weight paired", "AAAAACCCCCCCCCCAAAAA", kWindow, "0.725982"},
      {"only one A/T paired", "ACCCCCCCCCAAAAAAAAAA", kWindow, "0.327063"},
      {"A/T only, one mismatch", "AAAAAAAAAATTTTTTTTTG", "AAAAAAAAAATTTTTTTTTT", "0.974821"},
      {"C/G only, one mismatch", "CCCCCCCCCCGGGGGGGGGA", "CCCCCCCCCCGGGGGGGGGG", "0.974821"},
      // A template N is a weight-2 mismatch even against a primer N ...
      {"template N vs primer N", "NAAAATTTTTCCCCCGGGGG", "NAAAATTTTTCCCCCGGGGG", "0.979886"},
      // ... and a primer U never pairs.
      {"primer U", "UAAAATTTTTCCCCCGGGGG", kWindow, "0.979886"},
      // Any other template character weighs 2 and never pairs.
      {"template R", "RAAAATTTTTCCCCCGGGGG", "RAAAATTTTTCCCCCGGGGG", "0.979886"},
  };
  for (const Case& c : cases) {
    const double s = bindingScore(c.primer, c.window);
    EXPECT_EQ(sixDecimals(s), c.expected) << c.what;
    const double r = literal::bindingScore(c.primer, c.window);
    EXPECT_EQ(std::memcmp(&s, &r, sizeof s), 0) << c.what;
  }
}

TEST(BindingScore, NothingPairedIsNaN) {
  for (const char* w : {"N", "NNN", "ACGT"}) {
    const std::string window = w;
    const std::string primer = window == "ACGT" ? "TGCA" : std::string(window.size(), 'N');
    const double s = bindingScore(primer, window);
    EXPECT_TRUE(std::isnan(s)) << w;
    EXPECT_FALSE(s >= 0.0) << "a NaN score passes no threshold";
  }
}

// A perfect match scores 1 only up to rounding, and a threshold of 1 is
// applied without tolerance: the search stores exactly those perfect
// windows whose computed score is not below 1.
TEST(BindingScore, ThresholdOneOnPerfectMatches) {
  int accepted = 0, rejected = 0;
  for (int at = 0; at <= 15; ++at) {
    for (int cg = 0; cg <= 15; ++cg) {
      if (at + cg == 0) continue;
      const std::string primer = std::string(at, 'A') + std::string(cg, 'C');
      const double s = bindingScore(primer, primer);
      EXPECT_NEAR(s, 1.0, 1e-12) << at << " A/T, " << cg << " C/G";
      SiteList list;
      searchBindingSites(list, {primer, 1, Upstream, primer, 1.0, 1});
      EXPECT_EQ(list.size(), s >= 1.0 ? 1u : 0u) << at << " A/T, " << cg << " C/G";
      (s >= 1.0 ? accepted : rejected)++;
    }
  }
  EXPECT_GT(accepted, 0);
  EXPECT_GT(rejected, 0) << "some perfect matches round below 1";
}

}  // namespace
