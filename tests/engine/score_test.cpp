#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "engine/score.h"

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
    std::string primer;
    const char* expected;
  } cases[] = {
      {"one A/T mismatch", "CAAAATTTTTCCCCCGGGGG", "0.979886"},
      {"one C/G mismatch", "AAAAATTTTTACCCCGGGGG", "0.969741"},
      {"one of each", "CAAAATTTTTACCCCGGGGG", "0.949266"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(sixDecimals(bindingScore(c.primer, kWindow)), c.expected) << c.what;
}

}  // namespace
