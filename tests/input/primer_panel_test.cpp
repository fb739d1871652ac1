// Reading a primer panel: the pairs of the good lines, and for a line that
// cannot be used its number and the message for its value.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "input/primer_panel.h"

namespace {

// Mixes one line of each accepted shape into a single text, so the three pairs must come out in
// order from six lines. The settings' 150 and 900 apply only where a line gives no bounds of its
// own; the second pair brings 300 and 5000.
TEST(PrimerPanel, ReadsPairsCommentsBlanksAndOwnBounds) {
  RunSettings s;
  s.minProduct = 150;
  s.maxProduct = 900;
  // Fields may be split by a tab, one blank or a run of blanks. The "#" after the bounds starts a
  // comment, so its words must not count as extra fields.
  const std::string text =
      "# a panel\n"
      "\n"
      "16S\tAGAGTTTGATCMTGGCTCAG  GGTTACCTTGTTACGACTT\r\n"
      "   \t  \n"
      "lam-1.b+x  gatgagttcg acgtnnRY 300 5000   # own bounds\n"
      "last ACGT TTTT";  // no line feed at the end
  std::vector<PrimerPair> pairs;
  std::string error;
  ASSERT_TRUE(parsePanel(text, s, pairs, error)) << error;
  // Stops the test on a wrong count, since the lines below index up to pairs[2].
  ASSERT_EQ(pairs.size(), 3u);
  EXPECT_EQ(pairs[0].name, "16S");
  EXPECT_EQ(pairs[0].primer1, "AGAGTTTGATCMTGGCTCAG");
  // The line ends in CR LF, so this also checks that the CR does not stay on the last field.
  EXPECT_EQ(pairs[0].primer2, "GGTTACCTTGTTACGACTT");
  EXPECT_EQ(pairs[0].minProduct, 150u);
  EXPECT_EQ(pairs[0].maxProduct, 900u);
  EXPECT_EQ(pairs[1].name, "lam-1.b+x");
  EXPECT_EQ(pairs[1].primer1, "gatgagttcg") << "primers stay as written";
  EXPECT_EQ(pairs[1].primer2, "acgtnnRY");
  EXPECT_EQ(pairs[1].minProduct, 300u);
  EXPECT_EQ(pairs[1].maxProduct, 5000u);
  EXPECT_EQ(pairs[2].name, "last");
}

// Both limits are inclusive: 10 and 10000 pass here, while 9 and 20000 are refused in the next
// test.
TEST(PrimerPanel, BoundsAtTheLimitsPass) {
  std::vector<PrimerPair> pairs;
  std::string error;
  ASSERT_TRUE(parsePanel("a ACGT ACGT 10 10000\n", RunSettings{}, pairs, error)) << error;
  EXPECT_EQ(pairs[0].minProduct, 10u);
  EXPECT_EQ(pairs[0].maxProduct, 10000u);
}

TEST(PrimerPanel, ABadLineIsRefusedWithItsNumberAndMessage) {
  const std::string good = "ok ACGTACGT TTGGCCAA\n";
  // Shared by both field-count messages. Three or five fields make a pair; four are reported as a
  // missing field, six as too many.
  const std::string fields =
      ": a pair is \"name primer1 primer2\", optionally followed by \"min max\" (product size "
      "bounds).";
  struct Case {
    std::string text;
    std::string error;  // the whole message
  };
  // One byte more than the 251 a pair name may have.
  const std::string longName(252, 'n');
  const std::string codes = "; primers use A C G T U and the IUPAC codes R Y S W K M B D H V N";
  // Positions count from 1, so the X of ACGTX is at 5. Where two values are bad, the case fixes
  // which one is named: primer 1 before primer 2, but Max Product before Min Product.
  const Case cases[] = {
      {good + "p2 ACGTX TTGG\n", "line 2: primer 1 \"ACGTX\" has \"X\" at position 5" + codes},
      {good + "p2 ACGT TT1G\n", "line 2: primer 2 \"TT1G\" has \"1\" at position 3" + codes},
      {good + "p2 AC-T TT1G\n", "line 2: primer 1 \"AC-T\" has \"-\" at position 3" + codes},
      {"\n#x\n" + good + "p2 ACGT\n", "line 4: a field is missing" + fields},
      {good + "p2\n", "line 2: a field is missing" + fields},
      {good + "p2 ACGT TTGG 300\n", "line 2: a field is missing" + fields},
      {good + "p2 ACGT TTGG 300 400 500\n", "line 2: too many fields" + fields},
      {good + "\nok GGGG CCCC\n", "line 3: the pair name \"ok\" is given already on line 1."},
      {good + "p2 ACGT TTGG 300 20000\n",
       "line 2: Max Product \"20000\": Please enter an integer between 10 and 10000."},
      {good + "p2 ACGT TTGG 9 400\n",
       "line 2: Min Product \"9\": Please enter an integer between 10 and 10000."},
      {good + "p2 ACGT TTGG -5 400\n",
       "line 2: Min Product \"-5\": Please enter an integer between 10 and 10000."},
      {good + "p2 ACGT TTGG 300 4k\n",
       "line 2: Max Product \"4k\": Please enter a positive integer."},
      {good + "p2 ACGT TTGG x 400\n", "line 2: Min Product \"x\": Please enter a positive integer."},
      {good + "p2 ACGT TTGG 5 20000\n",
       "line 2: Max Product \"20000\": Please enter an integer between 10 and 10000."},
      {"a/b ACGT TTGG\n",
       "line 1: the pair name \"a/b\" cannot be a file name: use letters, digits and . _ + - (at "
       "most 251 of them; not \".\" or \"..\")."},
      {".. ACGT TTGG\n",
       "line 1: the pair name \"..\" cannot be a file name: use letters, digits and . _ + - (at "
       "most 251 of them; not \".\" or \"..\")."},
      {". ACGT TTGG\n",
       "line 1: the pair name \".\" cannot be a file name: use letters, digits and . _ + - (at "
       "most 251 of them; not \".\" or \"..\")."},
      {good + "na\xc3\xafve ACGT TTGG\n",
       "line 2: the pair name \"na\xc3\xafve\" cannot be a file name: use letters, digits and . _ "
       "+ - (at most 251 of them; not \".\" or \"..\")."},
      {longName + " ACGT TTGG\n",
       "line 1: the pair name \"" + longName +
           "\" cannot be a file name: use letters, digits and . _ + - (at most 251 of them; not "
           "\".\" or \"..\")."},
      {"# nothing but comments\n\n  \n", "the panel holds no pair."},
      {"", "the panel holds no pair."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A marker pair put in beforehand. Many cases have a good first line, and that pair must not
    // reach the list either when a later line is refused.
    std::vector<PrimerPair> pairs = {PrimerPair{"kept", "A", "C", 1, 2}};
    std::string error;
    EXPECT_FALSE(parsePanel(c.text, RunSettings{}, pairs, error));
    EXPECT_EQ(error, c.error);
    ASSERT_EQ(pairs.size(), 1u) << "a refused panel leaves the list alone";
    EXPECT_EQ(pairs[0].name, "kept");
  }
}

// 251 bytes is the last length accepted. Only "." and ".." are barred as whole names, so "..."
// passes, as does a leading hyphen.
TEST(PrimerPanel, NameOfTheLongestFileNameIsSafe) {
  EXPECT_TRUE(isSafePairName(std::string(251, 'a')));
  EXPECT_TRUE(isSafePairName("..."));
  EXPECT_TRUE(isSafePairName("-x"));
  EXPECT_FALSE(isSafePairName(""));
  EXPECT_FALSE(isSafePairName("a b"));
  EXPECT_FALSE(isSafePairName("a\\b"));
}

// A line is held up to 1 MiB: a longer one (an endless one, as /dev/zero
// gives) ends the reading with its line number, and a panel read from a
// file in pieces gives the pairs of its text read whole.
TEST(PrimerPanel, ALineIsBoundedAndAFileReadsAsItsText) {
  // The pair text is 11 bytes, so with the padding the line is one byte over the limit. Dropping
  // one blank with substr(1) gives exactly the limit, which passes because the line feed is not
  // counted.
  const std::string padded = std::string(kMaxPanelLineBytes - 10, ' ') + "a ACGT TTGG";
  std::vector<PrimerPair> pairs;
  std::string error;
  EXPECT_TRUE(parsePanel(padded.substr(1) + "\n", RunSettings{}, pairs, error)) << error;
  EXPECT_FALSE(parsePanel("b ACGT TTGG\n" + padded + "\n", RunSettings{}, pairs, error));
  EXPECT_EQ(error, "line 2: longer than 1048576 bytes, not a line of a panel.");

  error.clear();
  // The device never ends and never gives a line feed, so this call returns only because the line
  // length is bounded. Unlike parsePanel, readPanel puts the panel's path before the line number.
  EXPECT_FALSE(readPanel("/dev/zero", RunSettings{}, pairs, error));
  EXPECT_EQ(error, "panel \"/dev/zero\", line 1: longer than 1048576 bytes, not a line of a panel.");

  std::string text = "# pieces\r\n";
  // Every third pair, from pair0 on, has its own bounds 20 and 900; the others take those of the
  // settings, so the comparison of maxProduct below covers both.
  for (int i = 0; i < 5000; ++i)
    text += "pair" + std::to_string(i) + (i % 3 ? "\tACGTTGCA\tTTGGCCAA\n" : " ACGT  GGCC 20 900\n");
  text += "last ACGT TTGG";  // no line end
  // The process id keeps test processes running at the same time from sharing a file.
  const auto path = std::filesystem::temp_directory_path() /
                    ("tavo-panel-" + std::to_string(::getpid()) + ".txt");
  {
    // Binary mode writes the line ends as they stand. The enclosing block closes the stream, so
    // all bytes are in the file before it is read.
    std::ofstream out(path, std::ios::binary);
    out << text;
  }
  std::vector<PrimerPair> whole, read;
  ASSERT_TRUE(parsePanel(text, RunSettings{}, whole, error)) << error;
  ASSERT_TRUE(readPanel(path.string(), RunSettings{}, read, error)) << error;
  // Removed before the comparisons, so a failure there leaves no file behind; the last read below
  // also needs the path to be gone.
  std::filesystem::remove(path);
  // The 5000 numbered pairs and the last one, which has no line end.
  ASSERT_EQ(read.size(), 5001u);
  for (std::size_t i = 0; i < whole.size(); ++i) {
    EXPECT_EQ(read[i].name, whole[i].name);
    EXPECT_EQ(read[i].primer1 + read[i].primer2, whole[i].primer1 + whole[i].primer2);
    EXPECT_EQ(read[i].maxProduct, whole[i].maxProduct);
  }
  EXPECT_FALSE(readPanel(path.string(), RunSettings{}, read, error));
  // Looks only for the part up to the colon, leaving the reason that follows unchecked.
  EXPECT_NE(error.find("cannot read the panel \"" + path.string() + "\": "), std::string::npos);
}

}  // namespace
