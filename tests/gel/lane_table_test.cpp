// The product tables of a panel read into the lanes of a gel picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "gel/lane_table.h"
#include "output/result_layout.h"

namespace {

// Feeds small product tables, built as text, to readLaneTable and checks the lanes or the refusal
// that comes back. The header constants are cut from one full header, and the row builders add
// fields to one another in the same steps, so a header and its matching rows agree in field count.
// readText turns a text into a Read, which the tests compare with tables of cases. The last test
// needs no table: it gives laneLabels lanes made by hand.
const std::string kRunHeader(kLaneTableRunHeader);
// The panel's form is the run's table with one column in front, so its rows have 19 fields where
// the run's have 18.
const std::string kGenomeHeader = "genome\t" + kRunHeader;
// The run's table before its file column, and before its site columns.
const std::string kOldRunHeader = kRunHeader.substr(0, kRunHeader.find("\tfile"));
// The cut depends on the column's name: if find() met no such column it would return npos, substr
// would keep the whole header, and the cases for the shorter forms would test the full one.
const std::string kFileRunHeader = kRunHeader.substr(0, kRunHeader.find("\tup_mismatches"));

// A row of the run's table before its file column: the pair, its product
// length.
std::string oldRow(const std::string& pair, const std::string& length) {
  // Makes 13 fields. The positions stay at 7131 and 7630 whatever length is passed, so a lane
  // length of 300 or -5 can only have come from the length field. The length is text so that a
  // case can pass "12x" or nothing.
  return pair + "\t1\tNC_001416.1 phage lambda\tNC_001416.1\t7131\t7630\t" + length +
         "\t1->2\t1.000000\t1.000000\t1.000000\tGATGAGTTCG\tGGTTATCGAA";
}
// A row of tavo-cli run's table, with the template file.
std::string fileRow(const std::string& pair, const std::string& length,
                    const std::string& file = "lambda.fa") {
  return oldRow(pair, length) + "\t" + file;
}
// Adds the four site fields to the 14 of fileRow, which gives the 18 of kRunHeader. The line end
// is left to the caller, since the cases vary it.
std::string row(const std::string& pair, const std::string& length,
                const std::string& file = "lambda.fa") {
  return fileRow(pair, length, file) + "\t0\t1\t-\t4";
}
// The file column keeps its default, lambda.fa, and so differs from the genome. A lane named
// "g/a.fa" therefore shows that the genome column was read.
std::string genomeRow(const std::string& genome, const std::string& pair,
                      const std::string& length) {
  return genome + "\t" + row(pair, length);
}

// The outcome of one reading; error is matched by the refusal tests and printed when a reading
// fails unexpectedly.
struct Read {
  bool ok;
  std::vector<GelLane> lanes;
  std::string error;
};

// Starts each reading with empty lanes and an empty error, so nothing carries over between cases.
// The two bounds default to the real limits; only the line bound test passes a smaller one.
Read readText(const std::string& text, LaneKey key, int maxLanes = kMaxGelLanes,
              std::size_t maxLine = kMaxLaneTableLineBytes) {
  std::istringstream in(text);
  Read r;
  r.ok = readLaneTable(in, key, r.lanes, r.error, maxLanes, maxLine);
  return r;
}

// lengths holds the distinct lengths in ascending order, while products counts the rows. Rows of
// 500, 500 and 200 for one pair give {200, 500} and 3.
struct LaneWant {
  std::string name;
  std::vector<int> lengths;
  std::size_t products;
};

// Lanes stand in the order of their first row, not by name: p2 comes before p1 in the first case.
// Lengths of 0 and below are kept by the reader as well.
TEST(LaneTable, BothFormsGiveLanesInFirstSeenOrder) {
  const struct {
    const char* what;
    std::string text;
    LaneKey key;
    std::vector<LaneWant> lanes;
  } cases[] = {
      {"run table by pair",
       kRunHeader + "\n" + row("p2", "500") + "\n" + row("p1", "300") + "\n" + row("p2", "500") +
           "\n" + row("p2", "200") + "\n",
       LaneKey::Pair,
       {{"p2", {200, 500}, 3}, {"p1", {300}, 1}}},
      {"CR LF, a blank line, no line end at the end",
       kRunHeader + "\r\n" + row("p1", "300") + "\r\n\r\n" + row("p1", "0") + "\r\n" +
           row("p1", "-5"),
       LaneKey::Pair,
       {{"p1", {-5, 0, 300}, 3}}},
      {"products.tsv by genome",
       kGenomeHeader + "\n" + genomeRow("g/a.fa", "p1", "300") + "\n" +
           genomeRow("g/b.fa", "p1", "250") + "\n" + genomeRow("g/a.fa", "p2", "700") + "\n",
       LaneKey::Genome,
       {{"g/a.fa", {300, 700}, 2}, {"g/b.fa", {250}, 1}}},
      {"products.tsv by pair",
       kGenomeHeader + "\n" + genomeRow("g/a.fa", "p1", "300") + "\n" +
           genomeRow("g/b.fa", "p1", "250") + "\n" + genomeRow("g/a.fa", "p2", "700") + "\n",
       LaneKey::Pair,
       {{"p1", {250, 300}, 2}, {"p2", {700}, 1}}},
      {"no products", kGenomeHeader + "\n", LaneKey::Genome, {}},
      {"run table by file",
       kRunHeader + "\n" + row("p1", "300", "g/b.fa.gz") + "\n" + row("p2", "700", "-") + "\n" +
           row("p2", "250", "g/b.fa.gz") + "\n",
       LaneKey::File,
       {{"g/b.fa.gz", {250, 300}, 2}, {"-", {700}, 1}}},
      {"run table by genome: its file column",
       kRunHeader + "\n" + row("p1", "300", "g/b.fa.gz") + "\n" + row("p2", "700", "a.fa") + "\n",
       LaneKey::Genome,
       {{"g/b.fa.gz", {300}, 1}, {"a.fa", {700}, 1}}},
      {"products.tsv with the file column, by file",
       kGenomeHeader + "\n" + "g/a.fa\t" + row("p1", "300", "g/a.fa") + "\n", LaneKey::File,
       {{"g/a.fa", {300}, 1}}},
      {"the run's table before its file column",
       kOldRunHeader + "\n" + oldRow("p1", "300") + "\n", LaneKey::Pair, {{"p1", {300}, 1}}},
      {"the run's table before its site columns, by file",
       kFileRunHeader + "\n" + fileRow("p1", "300", "b.fa") + "\n", LaneKey::File,
       {{"b.fa", {300}, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Read r = readText(c.text, c.key);
    ASSERT_TRUE(r.ok) << r.error;
    // Stops here on a wrong count, because the loop below indexes both lists by the same i.
    ASSERT_EQ(r.lanes.size(), c.lanes.size());
    for (std::size_t i = 0; i < c.lanes.size(); ++i) {
      EXPECT_EQ(r.lanes[i].name, c.lanes[i].name);
      EXPECT_EQ(r.lanes[i].lengths, c.lanes[i].lengths);
      EXPECT_EQ(r.lanes[i].products, c.lanes[i].products);
    }
  }
}

TEST(LaneTable, RefusesWhatIsNotTheTableAndNamesTheLine) {
  std::string manyPairs = kRunHeader + "\n";
  for (int i = 0; i <= kMaxGelLanes; ++i) manyPairs += row("p" + std::to_string(i), "300") + "\n";
  std::string manyGenomes = kGenomeHeader + "\n";
  for (int i = 0; i <= kMaxGelLanes; ++i)
    manyGenomes += genomeRow("g" + std::to_string(i) + ".fa", "p", "300") + "\n";
  // The header has to match exactly: a trailing space, a missing last column or "genome " with a
  // space makes it another table. The field count is then held against the header that was read,
  // so a 13-field row is refused under the 18-column header though it is right under the older
  // one.
  const struct {
    std::string text;
    LaneKey key;
    const char* message;
  } cases[] = {
      {"", LaneKey::Pair, "the file is empty"},
      {std::string(kResultHeaderLine) + "\r\n", LaneKey::Pair, "not a product table"},
      {kRunHeader + " \n" + row("p", "300") + "\n", LaneKey::Pair, "not a product table"},
      {kOldRunHeader.substr(0, kOldRunHeader.rfind('\t')) + "\n", LaneKey::Pair,
       "not a product table"},
      {"genome \t" + kRunHeader + "\n", LaneKey::Pair, "not a product table"},
      {kOldRunHeader + "\n" + oldRow("p", "300") + "\n", LaneKey::Genome,
       "lanes by genome need the genome column"},
      {kOldRunHeader + "\n" + oldRow("p", "300") + "\n", LaneKey::File,
       "lanes by file need the file column"},
      {kRunHeader + "\n" + row("p", "300") + "\n" + oldRow("p", "300") + "\n", LaneKey::Pair,
       "line 3: 13 fields, not 18"},
      {kRunHeader + "\n" + row("p", "300") + "\tx\n", LaneKey::Pair, "line 2: 19 fields, not 18"},
      {kGenomeHeader + "\n" + row("p", "300") + "\n", LaneKey::Genome,
       "line 2: 18 fields, not 19"},
      {kRunHeader + "\n" + row("p", "12x") + "\n", LaneKey::Pair,
       "line 2: the length \"12x\" is not a whole number"},
      {kRunHeader + "\n" + row("p", "") + "\n", LaneKey::Pair, "the length \"\" is not"},
      {kRunHeader + "\n" + row("p", "+5") + "\n", LaneKey::Pair, "the length \"+5\" is not"},
      {kRunHeader + "\n" + row("p", "99999999999") + "\n", LaneKey::Pair, "is not a whole number"},
      {std::string(3u << 20, 'A'), LaneKey::Pair, "line 1: longer than 1048576 bytes"},
      {manyPairs, LaneKey::Pair,
       "line 202: more than 200 pairs; a picture holds at most 200 lanes"},
      {manyGenomes, LaneKey::Genome, "line 202: more than 200 genomes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const Read r = readText(c.text, c.key);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find(c.message), std::string::npos) << r.error;
  }
  // 200 lanes are a picture.
  const std::string twoHundred = manyPairs.substr(0, manyPairs.rfind(row("p200", "300")));
  // The text was cut where the row of p200 begins, which leaves p0 to p199: exactly the limit.
  const Read full = readText(twoHundred, LaneKey::Pair);
  ASSERT_TRUE(full.ok) << full.error;
  EXPECT_EQ(full.lanes.size(), std::size_t(kMaxGelLanes));
  EXPECT_EQ(full.lanes.back().name, "p199");
}

TEST(LaneTable, TheLineBoundIsTheLineWithoutItsEnd) {
  // Rows longer than the header, so that the bound is a row's.
  const std::string pair(kRunHeader.size(), 'p');
  // The pair's name alone is as long as the header, so this row is longer than the header and the
  // bound derived from it lets the header through.
  const std::string first = row(pair, "300");
  const std::size_t bound = first.size() + 10;
  const std::string exact = row(pair + std::string(10, 'x'), "300");  // bound bytes
  ASSERT_EQ(exact.size(), bound);
  // One byte more than the bound, the smallest line that has to be refused.
  const std::string over = row(pair + std::string(11, 'x'), "300");
  // With "\r\n" the exact row has bound + 1 bytes before the line feed and must still fit, so the
  // carriage return may not be counted. The last round ends the text without a line end.
  for (const char* end : {"\n", "\r\n", ""}) {
    SCOPED_TRACE(std::string(end) == "\n" ? "LF" : *end ? "CR LF" : "no line end");
    const Read fits = readText(kRunHeader + "\n" + first + "\n" + exact + end, LaneKey::Pair,
                               kMaxGelLanes, std::max(bound, kRunHeader.size()));
    ASSERT_TRUE(fits.ok) << fits.error;
    // The ten extra letters make the second pair's name a different one, hence two lanes.
    EXPECT_EQ(fits.lanes.size(), 2u);
    const Read refused = readText(kRunHeader + "\n" + first + "\n" + over + end, LaneKey::Pair,
                                  kMaxGelLanes, std::max(bound, kRunHeader.size()));
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.error.find("line 3: longer than"), std::string::npos) << refused.error;
  }
}

TEST(LaneTable, GenomeLabelsAreTheFewestTrailingPartsThatTellThemApart) {
  // Each label grows only as far as it must. For r1/s/contigs.fa and r2/s/contigs.fa two parts are
  // still the same, so they take three, while t/contigs.fa is distinct with two. A path that has
  // no more parts stays whole, a leading slash is dropped, and a doubled slash inside a label is
  // kept and does not count as a part.
  const struct {
    std::vector<std::string> paths;
    std::vector<std::string> labels;
  } cases[] = {
      {{"x/a.fa", "y/b.fa", "c.fa"}, {"a.fa", "b.fa", "c.fa"}},
      {{"s1/contigs.fa", "s2/contigs.fa", "s3/other.fa"},
       {"s1/contigs.fa", "s2/contigs.fa", "other.fa"}},
      {{"r1/s/contigs.fa", "r2/s/contigs.fa", "t/contigs.fa"},
       {"r1/s/contigs.fa", "r2/s/contigs.fa", "t/contigs.fa"}},
      {{"contigs.fa", "s/contigs.fa"}, {"contigs.fa", "s/contigs.fa"}},
      {{"/data/x.fa", "/other/x.fa"}, {"data/x.fa", "other/x.fa"}},
      {{"g//a.fa", "h/a.fa"}, {"g//a.fa", "h/a.fa"}},
  };
  for (const auto& c : cases) {
    std::vector<GelLane> lanes;
    // Only the name matters to the labels, so the lengths stay empty.
    for (const std::string& p : c.paths) lanes.push_back(GelLane{p, {}, 1});
    EXPECT_EQ(laneLabels(lanes, LaneKey::Genome), c.labels);
    // Pairs keep their names.
    EXPECT_EQ(laneLabels(lanes, LaneKey::Pair), c.paths);
  }
}

}  // namespace
