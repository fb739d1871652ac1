// The look at a template's first bytes: the protein verdict against the
// plain count of letters, byte by byte.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <string_view>

#include "cli/template_scan.h"

namespace {

// The verdict counted the plain way: each line up to a carriage return or
// line feed, header lines left out, letters by their ranges.
bool literalVerdict(std::string_view text) {
  std::size_t letters = 0, nucleotides = 0;
  bool header = false, lineStart = true;
  for (const char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == '\n' || c == '\r') {
      lineStart = true;
      header = false;
      continue;
    }
    if (lineStart) header = c == '>';
    lineStart = false;
    if (header) continue;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
      ++letters;
      if (std::strchr("ACGTUNacgtun", c)) ++nucleotides;
    }
  }
  return letters >= 20 && nucleotides * 2 < letters;
}

TEST(TemplateScan, ProteinVerdictByTheLettersOfTheSequenceLines) {
  struct Case {
    const char* what;
    std::string text;
    bool protein;
  };
  const Case cases[] = {
      {"DNA", ">x\nACGTACGTACGTACGTACGTACGT\n", false},
      {"a protein", ">p\nMKVLAAGIVGLLLAQTRPEQWSS\n", true},
      {"lower case and codes", "acgtnNRYKMacgtacgtacgtuuuu\n", false},
      {"too few letters", "MKVLAAGIV\n", false},
      {"headers left out", ">MKVLAAGIVGLLLAQTRPEQWSSMKVL\nACGTACGTACGTACGTACGTAC\n", false},
      {"half nucleotides is not protein", "ACGTACGTAC" + std::string("MKVLEEQWSR") + "\n", false},
      {"one short of half", "ACGTACGTA" + std::string("MKVLEEQWSRL") + "\n", true},
      {"CR line ends", "MKVLAAGIVG\r\nLLLAQTRPEQWSS\r\n", true},
      {"a CR inside a line ends it", ">h\rMKVLAAGIVGLLLAQTRPEQWSS\n", true},
      {"punctuation is no letter", std::string(20, 'A') + std::string(30, '@') + "[`{" + "\n", false},
      {"high bytes are no letters", std::string(20, 'A') + std::string(30, '\xC1') + "\xE1\xDA\n", false},
      {"no line end", "MKVLAAGIVGLLLAQTRPEQWSS", true},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(looksLikeProtein(c.text), c.protein);
    EXPECT_EQ(literalVerdict(c.text), c.protein);
  }
}

TEST(TemplateScan, ProteinVerdictIsThePlainCountOverAnyBytes) {
  // Texts of every byte value, lines of every length, and texts near the
  // border between the verdicts (letters drawn from a few of each kind).
  std::mt19937 rng(11);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const std::size_t n = rng() % 400;
    const bool nearBorder = round % 2 == 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (rng() % 17 == 0) {
        text.push_back("\n\r>"[rng() % 3]);
      } else if (nearBorder) {
        text.push_back("ACGTUNacgtunMKVLEQWSRmkvleqws@[`{\xC1\xE1"[rng() % 35]);
      } else {
        text.push_back(static_cast<char>(rng() % 256));
      }
    }
    ASSERT_EQ(looksLikeProtein(text), literalVerdict(text)) << "round " << round;
  }
}

}  // namespace
