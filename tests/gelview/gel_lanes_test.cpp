// The product tables of a panel read into lanes, and the picture of several
// lanes drawn with the viewer's ladder, rows and bands.
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <algorithm>
#include <sstream>

#include "gel_test_files.h"
#include "gelview/gel_picture.h"
#include "gel/lane_table.h"

namespace {

constexpr ViewerLadder S = ViewerLadder::Small, L = ViewerLadder::Large;
const QRgb kWhite = qRgb(255, 255, 255);

const std::string kRunHeader(kLaneTableRunHeader);
const std::string kGenomeHeader = "genome\t" + kRunHeader;

// A row of tavo-cli run's table: the pair, its product length and (where
// given) a second column value for the template number.
std::string row(const std::string& pair, const std::string& length) {
  return pair + "\t1\tNC_001416.1 phage lambda\tNC_001416.1\t7131\t7630\t" + length +
         "\t1->2\t1.000000\t1.000000\t1.000000\tGATGAGTTCG\tGGTTATCGAA";
}
std::string genomeRow(const std::string& genome, const std::string& pair,
                      const std::string& length) {
  return genome + "\t" + row(pair, length);
}

struct Read {
  bool ok;
  std::vector<GelLane> lanes;
  std::string error;
};

Read readText(const std::string& text, LaneKey key, int maxLanes = kMaxGelLanes,
              std::size_t maxLine = kMaxLaneTableLineBytes) {
  std::istringstream in(text);
  Read r;
  r.ok = readLaneTable(in, key, r.lanes, r.error, maxLanes, maxLine);
  return r;
}

struct LaneWant {
  std::string name;
  std::vector<int> lengths;
  std::size_t products;
};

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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Read r = readText(c.text, c.key);
    ASSERT_TRUE(r.ok) << r.error;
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
  const struct {
    std::string text;
    LaneKey key;
    const char* message;
  } cases[] = {
      {"", LaneKey::Pair, "the file is empty"},
      {std::string(kResultHeaderLine) + "\r\n", LaneKey::Pair, "not a product table"},
      {kRunHeader + " \n" + row("p", "300") + "\n", LaneKey::Pair, "not a product table"},
      {kRunHeader.substr(0, kRunHeader.rfind('\t')) + "\n", LaneKey::Pair, "not a product table"},
      {"genome \t" + kRunHeader + "\n", LaneKey::Pair, "not a product table"},
      {kRunHeader + "\n" + row("p", "300") + "\n", LaneKey::Genome,
       "lanes by genome need the genome column"},
      {kRunHeader + "\n" + row("p", "300") + "\n" + row("p", "300").substr(2) + "\n",
       LaneKey::Pair, "line 3: 12 fields, not 13"},
      {kRunHeader + "\n" + row("p", "300") + "\tx\n", LaneKey::Pair, "line 2: 14 fields, not 13"},
      {kGenomeHeader + "\n" + row("p", "300") + "\n", LaneKey::Genome,
       "line 2: 13 fields, not 14"},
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
  const Read full = readText(twoHundred, LaneKey::Pair);
  ASSERT_TRUE(full.ok) << full.error;
  EXPECT_EQ(full.lanes.size(), std::size_t(kMaxGelLanes));
  EXPECT_EQ(full.lanes.back().name, "p199");
}

TEST(LaneTable, TheLineBoundIsTheLineWithoutItsEnd) {
  const std::string first = row("p", "300");
  const std::size_t bound = first.size() + 10;
  const std::string exact = row("p" + std::string(10, 'x'), "300");  // bound bytes
  ASSERT_EQ(exact.size(), bound);
  const std::string over = row("p" + std::string(11, 'x'), "300");
  for (const char* end : {"\n", "\r\n", ""}) {
    SCOPED_TRACE(std::string(end) == "\n" ? "LF" : *end ? "CR LF" : "no line end");
    const Read fits = readText(kRunHeader + "\n" + first + "\n" + exact + end, LaneKey::Pair,
                               kMaxGelLanes, std::max(bound, kRunHeader.size()));
    ASSERT_TRUE(fits.ok) << fits.error;
    EXPECT_EQ(fits.lanes.size(), 2u);
    const Read refused = readText(kRunHeader + "\n" + first + "\n" + over + end, LaneKey::Pair,
                                  kMaxGelLanes, std::max(bound, kRunHeader.size()));
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.error.find("line 3: longer than"), std::string::npos) << refused.error;
  }
}

TEST(LaneTable, GenomeLabelsAreTheFewestTrailingPartsThatTellThemApart) {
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
    for (const std::string& p : c.paths) lanes.push_back(GelLane{p, {}, 1});
    EXPECT_EQ(laneLabels(lanes, LaneKey::Genome), c.labels);
    // Pairs keep their names.
    EXPECT_EQ(laneLabels(lanes, LaneKey::Pair), c.paths);
  }
}

// ------------------------------------------------------------- the picture

std::vector<GelLane> lanesOf(const std::vector<std::pair<std::string, std::vector<int>>>& spec) {
  std::vector<GelLane> lanes;
  for (const auto& [name, lengths] : spec) {
    GelLane lane{name, lengths, lengths.size()};
    std::sort(lane.lengths.begin(), lane.lengths.end());
    lanes.push_back(lane);
  }
  return lanes;
}

std::vector<std::string> namesOf(const std::vector<GelLane>& lanes) {
  return laneLabels(lanes, LaneKey::Pair);
}

bool twoLevel(const QImage& picture) {
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x) {
      const QRgb c = picture.pixel(x, y);
      if (c != kWhite && c != qRgb(0, 0, 0)) return false;
    }
  return true;
}

// The dark pixels of a rectangle.
int darkIn(const QImage& picture, const QRect& r) {
  int n = 0;
  for (int y = std::max(r.top(), 0); y <= std::min(r.bottom(), picture.height() - 1); ++y)
    for (int x = std::max(r.left(), 0); x <= std::min(r.right(), picture.width() - 1); ++x)
      if (picture.pixel(x, y) != kWhite) ++n;
  return n;
}

TEST(GelLanesPicture, BandsStandAtTheRowsOfTheSingleLanePicture) {
  // Distinct lengths per lane, so a lane drawn in another's place shows; the
  // 120 bp band lies below the viewer's 300 rows on the large ladder.
  const std::vector<GelLane> lanes = lanesOf({{"A", {3000, 1000, 250}},
                                              {"B", {500, 120, 500}},
                                              {"C", {2200}},
                                              {"D", {0}},
                                              {"E", {1500, 700, 400, 300, 200}}});
  for (ViewerLadder ladder : {S, L}) {
    SCOPED_TRACE(int(ladder));
    const GelLanesLayout layout = gelLanesLayout(ladder, lanes, namesOf(lanes));
    const QImage picture = renderGelLanes(ladder, lanes, namesOf(lanes));
    ASSERT_EQ(picture.size(), layout.size);
    ASSERT_GE(layout.gelBottom, 300);
    const int last = layout.gelBottom - 1;
    EXPECT_EQ(layout.gelBottom, ladder == S ? 300 : *gelViewerRow(120, L) + 4);

    // Title, ladder and labels: the single picture's, pixel for pixel.
    const QImage single = renderGelPicture(ladder, BandList{}, false, QSize(400, layout.gelBottom));
    for (int y = 0; y <= last; ++y)
      for (int x = 0; x < 95; ++x)
        ASSERT_EQ(picture.pixel(x, y), single.pixel(x, y)) << x << "," << y;

    for (int i = 0; i < int(lanes.size()); ++i) {
      SCOPED_TRACE(lanes[i].name);
      const QImage alone = renderGelPicture(ladder, bandsOf(lanes[i].lengths), true,
                                            QSize(400, layout.gelBottom));
      const std::vector<int> rows = darkRows(alone, 115, 0, last);
      EXPECT_EQ(rows.empty(), lanes[i].name == "D");
      const int left = gelLaneLeft(i);
      EXPECT_EQ(left, 100 + 40 * i);
      for (int x : {left, left + 15, left + 29}) EXPECT_EQ(darkRows(picture, x, 0, last), rows);
      // Nothing in the gap after the lane.
      EXPECT_TRUE(darkRows(picture, left + 35, 0, last).empty());
    }
    // No lane beyond the last.
    EXPECT_TRUE(darkRows(picture, gelLaneLeft(int(lanes.size())) + 15, 0, last).empty());
    EXPECT_TRUE(twoLevel(picture));
  }
}

TEST(GelLanesPicture, GrowsWithTheLanesAndAddsASecondLadder) {
  const struct {
    int lanes;
    int width;
    int rightLadder;
  } cases[] = {
      {0, 400, -1}, {1, 400, -1}, {7, 400, -1}, {8, 430, -1}, {10, 510, -1},
      // The last lane ends at 530; the second ladder 20 further, its labels
      // 5 right of its bands, 45 wide, then the margin.
      {11, 650, 550}, {200, 8210, 8110},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lanes);
    std::vector<std::pair<std::string, std::vector<int>>> spec;
    for (int i = 0; i < c.lanes; ++i) spec.push_back({std::to_string(i), {200 + 10 * i}});
    const std::vector<GelLane> lanes = lanesOf(spec);
    const GelLanesLayout layout = gelLanesLayout(S, lanes, namesOf(lanes));
    EXPECT_EQ(layout.size.width(), c.width);
    EXPECT_EQ(layout.rightLadderLeft, c.rightLadder);
    if (c.rightLadder < 0) continue;
    const QImage picture = renderGelLanes(S, lanes, namesOf(lanes));
    const QImage single = renderGelPicture(S, BandList{}, false);
    // Its bands are the ladder's (below the title, which crosses x 65).
    EXPECT_EQ(darkRows(picture, c.rightLadder + 15, 0, 299), darkRows(single, 65, 25, 299));
    // Each size written right of its band, in the box of 45 by 8 pixels.
    for (int size : gelLadder(S).sizes) {
      const int row = *gelViewerRow(size, S);
      EXPECT_GT(darkIn(picture, QRect(c.rightLadder + 35, row - 5, 45, 8)), 6) << size;
    }
  }
}

TEST(GelLanesPicture, NamesStandUnderTheirLanesUprightOrUpwards) {
  const std::string longName = "GCF_000240185.1_ASM24018v2_genomic.fna.gz_and_more_text";
  const struct {
    const char* what;
    std::vector<std::string> names;
    bool upright;
  } cases[] = {
      {"short names", {"16S", "pK2044", "lambda"}, true},
      {"seven letters are too wide", {"16S", "plasmid"}, false},
      {"a long name turns all", {"16S", longName, "lambda"}, false},
      {"file names", {"Klebs_HS11286.fna.xz", "MGH78578.fna.xz"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::pair<std::string, std::vector<int>>> spec;
    for (const std::string& n : c.names) spec.push_back({n, {500}});
    const std::vector<GelLane> lanes = lanesOf(spec);
    const GelLanesLayout layout = gelLanesLayout(S, lanes, c.names);
    const QImage picture = renderGelLanes(S, lanes, c.names);
    EXPECT_EQ(layout.namesUpright, c.upright);
    ASSERT_EQ(layout.names.size(), c.names.size());
    EXPECT_EQ(layout.nameTop, layout.gelBottom + 4);
    EXPECT_TRUE(twoLevel(picture));
    const QFontMetrics metrics(gelLabelFont());
    const QRect strip(0, layout.nameTop, picture.width(), picture.height() - layout.nameTop);
    int inColumns = 0;
    for (int i = 0; i < int(c.names.size()); ++i) {
      SCOPED_TRACE(c.names[i]);
      const QString written = layout.names[i];
      EXPECT_LE(metrics.horizontalAdvance(written), kGelLaneNameMaxPixels);
      if (c.names[i] == longName) {
        EXPECT_TRUE(written.contains(QLatin1String("..")));
        EXPECT_TRUE(written.startsWith(QLatin1String("GCF_0002")));
        EXPECT_TRUE(written.endsWith(QLatin1String("more_text")));
      } else {
        EXPECT_EQ(written.toStdString(), c.names[i]);
      }
      const int centre = gelLaneLeft(i) + 15;
      // Upright: a row of text centred under the lane; upwards: a column of
      // text over the lane's centre, its end just under the gel.
      const QRect column = c.upright
                               ? QRect(centre - 20, layout.nameTop, 40, 13)
                               : QRect(centre - 6, layout.nameTop, 13, kGelLaneNameMaxPixels + 2);
      const int dark = darkIn(picture, column.intersected(strip));
      EXPECT_GT(dark, 20);
      inColumns += dark;
      if (!c.upright) {
        int top = picture.height();
        for (int y = layout.nameTop; y < picture.height() && top == picture.height(); ++y)
          if (darkIn(picture, QRect(centre - 6, y, 13, 1)) > 0) top = y;
        EXPECT_LE(top, layout.nameTop + 3);
        const int extent = metrics.horizontalAdvance(written);
        EXPECT_GE(picture.height() - layout.nameTop, extent);
      }
    }
    // Nothing of the names outside their lanes' columns.
    EXPECT_EQ(darkIn(picture, strip), inColumns);
  }
}

TEST(GelLanesPicture, LengthsOffTheViewersGel) {
  // Small ladder: 6000 bp lies above the picture (a chevron marks its lane),
  // 50 bp below the viewer's 300 rows (the gel grows to show it), 0 and
  // negative lengths draw nothing.
  const std::vector<GelLane> lanes =
      lanesOf({{"long", {6000}}, {"plain", {1000}}, {"short", {50}}, {"none", {-3, 0}}});
  const GelLanesLayout layout = gelLanesLayout(S, lanes, namesOf(lanes));
  const QImage picture = renderGelLanes(S, lanes, namesOf(lanes));
  const int row50 = *gelViewerRow(50, S);
  ASSERT_EQ(row50, 337);
  EXPECT_EQ(layout.gelBottom, row50 + 4);
  auto laneBox = [&](int lane, int top, int bottom) {
    return QRect(gelLaneLeft(lane) - 2, top, 34, bottom - top + 1);
  };
  EXPECT_GT(darkIn(picture, laneBox(0, 0, 9)), 8);   // the chevron
  EXPECT_EQ(darkIn(picture, laneBox(0, 10, layout.gelBottom - 1)), 0);
  EXPECT_EQ(darkIn(picture, laneBox(1, 0, 9)), 0);
  EXPECT_EQ(darkRows(picture, gelLaneLeft(1) + 15, 0, layout.gelBottom - 1),
            (std::vector<int>{112, 113}));
  EXPECT_EQ(darkRows(picture, gelLaneLeft(2) + 15, 0, layout.gelBottom - 1),
            (std::vector<int>{row50 - 1, row50}));
  EXPECT_EQ(darkIn(picture, laneBox(3, 0, layout.gelBottom - 1)), 0);
  // On the large ladder 6000 bp is a band, without the chevron.
  const QImage large = renderGelLanes(L, lanes, namesOf(lanes));
  EXPECT_EQ(darkIn(large, laneBox(0, 0, 9)), 0);
  EXPECT_EQ(darkRows(large, gelLaneLeft(0) + 15, 0, 299),
            (std::vector<int>{*gelViewerRow(6000, L) - 1, *gelViewerRow(6000, L)}));
}

}  // namespace
