// The scan of a piece: the one-read scan (AVX-512) against the scan that
// finds the starts first and counts each part after, with 16-byte blocks,
// on texts cut into pieces of every size around the 64-byte blocks, so
// that record starts, line ends, CR LF pairs and headers fall at and across
// the piece and block edges.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "input/record_split.h"

namespace {

bool haveAvx512bw() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  return __builtin_cpu_supports("avx512bw") != 0;
#else
  return false;
#endif
}

std::string describe(const Piece& p) {
  auto part = [](const Part& q) {
    return "[" + std::to_string(q.begin) + "," + std::to_string(q.end) + ")=" + std::to_string(q.kept);
  };
  std::string s = "bare " + std::to_string(p.bare) + " lf " + std::to_string(p.hasLineFeed) + " prefix " +
                  part(p.prefix) + " rest " + part(p.rest);
  for (const RecordStart& r : p.starts)
    s += " | start " + std::to_string(r.at) + " '" + r.name + "' closed " + std::to_string(r.headerClosed) +
         " seq " + part(r.sequence);
  return s;
}

std::string randomText(std::mt19937& rng, bool records) {
  static const std::string mix = std::string("acgtACGTnN0123456789 \t->zZ@") + '\xe9';
  std::string s;
  const int lines = static_cast<int>(rng() % 40);
  for (int l = 0; l < lines; ++l) {
    if (records && rng() % 5 == 0) s += ">rec " + std::to_string(rng() % 1000);
    const std::size_t len = rng() % 150;
    for (std::size_t i = 0; i < len; ++i) s += mix[rng() % mix.size()];
    const char* ends[] = {"\n", "\r\n", "\r", "\n\n", "\r\r\n"};
    s += ends[rng() % 5];
  }
  return s;
}

TEST(PieceScan, OneReadGivesThePiecesOfTheScanThatCountsEachPart) {
  if (!haveAvx512bw()) GTEST_SKIP() << "this processor has no AVX-512BW: the one-read scan is not used";
  const std::string longHeader = ">" + std::string(300, 'h') + "\n";
  const std::string seq64 = std::string(63, 'a') + "\n";
  struct Case {
    const char* what;
    std::string text;
  };
  std::vector<Case> cases = {
      {"empty", ""},
      {"'>' at every block edge", seq64 + ">r1\n" + std::string(59, 'c') + "\n>r2\r\n" + seq64 + ">r3\n"},
      {"CR LF pairs across edges", ">a\r\n" + std::string(60, 'g') + "\r\n" + std::string(62, 't') + "\r\n\r\n"},
      {"lone CR ends", ">a\rACGT\r>b\rTT\r\r>c\r"},
      {"digits and blanks", "1 acgt 22\n" + std::string(70, '9') + " ACGT\n  \n0123456789"},
      {"lower case", ">x\nacgtnacgtn\nACGTacgt\n"},
      {"header longer than a piece", longHeader + "ACGT\n" + longHeader + seq64},
      {"header without end", ">only a header, no end"},
      {"empty records", ">a\n>b\n\n>c\r\n>d\n"},
      {"'>' within lines", "AC>GT\n>>x\nA>\n>y\n>"},
      {"no line end", std::string(200, 'A') + ">" + std::string(70, 'c')},
  };
  // Records as a genome's: no ">" but at their starts, which then fall at
  // every place in the 64-byte blocks and in the groups of four the scan
  // loads together.
  std::string genome;
  for (int r = 0; r < 60; ++r) {
    genome += ">r" + std::to_string(r) + (r % 4 == 0 ? "\r\n" : "\n");
    const std::size_t width = 50 + r % 31, length = (r * 37) % 700;
    for (std::size_t i = 0; i < length; i += width)
      genome += std::string(std::min(width, length - i), "acgtN"[r % 5]) + (r % 4 == 0 ? "\r\n" : "\n");
  }
  cases.push_back({"records of lines", genome});
  std::mt19937 rng(2024);
  for (int i = 0; i < 150; ++i) cases.push_back({"random", randomText(rng, i % 3 != 0)});
  const Layout layouts[] = {Layout::Records, Layout::Header, Layout::Bare};
  const std::size_t pieceSizes[] = {1, 2, 3, 15, 16, 17, 63, 64, 65, 100, 127, 128, 129, 255, 256, 257, 511, 1000, 100000};
  for (std::size_t c = 0; c < cases.size(); ++c) {
    std::string& text = cases[c].text;
    for (const Layout layout : layouts) {
      // The first record where a record-by-record reading finds it: at 0,
      // or (for a file with lines before it) later.
      const std::size_t firsts[] = {0, text.find('>') == std::string::npos ? 0 : text.find('>')};
      for (const std::size_t firstRecord : firsts) {
        for (const std::size_t size : pieceSizes) {
          for (std::size_t offset = 0; offset < std::max<std::size_t>(text.size(), 1); offset += size) {
            // The pieces view the text, so that the bytes past a piece are
            // the text's next ones (a scan must not take them for its own).
            Piece one, counted;
            for (Piece* p : {&one, &counted}) {
              p->raw = text.data() + offset;
              p->size = std::min(size, text.size() - offset);
              p->offset = offset;
              p->before = offset ? text[offset - 1] : '\n';
            }
            scanPiece(one, layout, firstRecord, CleaningBlocks::Widest);
            scanPiece(counted, layout, firstRecord, CleaningBlocks::Sse2);
            ASSERT_EQ(describe(one), describe(counted))
                << cases[c].what << " #" << c << " layout " << static_cast<int>(layout) << " first "
                << firstRecord << " piece " << size << " at " << offset;
          }
        }
      }
    }
  }
}

}  // namespace
