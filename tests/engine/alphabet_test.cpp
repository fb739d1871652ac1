#include <gtest/gtest.h>

#include <string>

#include "engine/alphabet.h"
#include "tests/reference/literal_engine.h"

namespace {

TEST(Alphabet, NormalizePrimer) {
  struct Case {
    std::string in, out;
    bool valid;
  } cases[] = {
      {"acgt", "ACGT", true},
      {"AcGtRyN", "ACGTRYN", true},
      {"ACGX", "ACGx", false},          // 3 replacements for 4 characters
      {"AC GT", "AC GT", false},        // the blank stays
      {"ACG1", "ACG1", false},          // digits
      {"u", "U", true},
      {"", "", true},                   // 0 replacements for length 0
      {"acgturykmswbdhvn", "ACGTURYKMSWBDHVN", true},
      {"ZzQe", "zzqe", false},          // other letters end up lower case
      {"AC\xC3\xA9", "AC\xC3\xA9", false},  // bytes above 127 unchanged
  };
  for (const Case& c : cases) {
    std::string p = c.in;
    EXPECT_EQ(normalizePrimer(p), c.valid) << c.in;
    EXPECT_EQ(p, c.out) << c.in;
    std::string q = c.in;
    EXPECT_EQ(literal::normalizePrimer(q), c.valid) << c.in;
    EXPECT_EQ(q, c.out) << c.in;
  }
}

TEST(Alphabet, ReverseComplement) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"ACGTN", "NACGT"},
      {"GGATCCR", "YGGATCC"},
      {"AACGTTS", "SAACGTT"},
      {"ATGCRYKMSWBDHVNU", "ANBDHVWSKMRYGCAT"},
      {"U", "A"},      // never a U in the result
      {"ACx", "xGT"},  // a non-code stays, lower-cased, mirrored
      {"", ""},
  };
  for (const Case& c : cases) {
    const std::string arg = c.in;
    EXPECT_EQ(reverseComplement(arg), c.out) << c.in;
    EXPECT_EQ(arg, c.in) << "argument must stay unchanged";
    EXPECT_EQ(literal::reverseComplement(arg), c.out) << c.in;
  }
}

TEST(Alphabet, CompatibilityMatrix) {
  // Template base by row, primer code by column in table order
  // A C G T U R Y K M S W B D H V N; 1 = compatible.
  const std::string codes = "ACGTURYKMSWBDHVN";
  const struct {
    char templ;
    const char* row;
  } rows[] = {
      {'A', "1000010010101111"},
      {'C', "0100001011010111"},
      {'G', "0010010101011011"},
      {'T', "0001001100111101"},
  };
  for (const auto& r : rows)
    for (std::size_t k = 0; k < codes.size(); ++k)
      EXPECT_EQ(basesCompatible(codes[k], r.templ), r.row[k] == '1')
          << "primer " << codes[k] << " template " << r.templ;

  // No other template byte pairs with anything, and only upper-case primer
  // codes pair at all.
  for (int t = 0; t < 256; ++t) {
    const char tc = static_cast<char>(t);
    for (int p = 0; p < 256; ++p) {
      const char pc = static_cast<char>(p);
      const bool fast = basesCompatible(pc, tc);
      ASSERT_EQ(fast, literal::basesCompatible(pc, tc)) << t << " " << p;
      const bool pairingBase = tc == 'A' || tc == 'C' || tc == 'G' || tc == 'T';
      const bool primerCode = codes.find(pc) != std::string::npos && pc != 'U' && pc != '\0';
      if (!pairingBase || !primerCode) {
        ASSERT_FALSE(fast) << t << " " << p;
      }
    }
  }
}

}  // namespace
