// The picture of several lanes drawn with the viewer's ladder, rows and
// bands.
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <algorithm>

#include "gel/lane_table.h"
#include "gel_test_files.h"
#include "gelview/gel_picture.h"

namespace {

constexpr ViewerLadder S = ViewerLadder::Small, L = ViewerLadder::Large;
const QRgb kWhite = qRgb(255, 255, 255);

std::vector<GelLane> lanesOf(const std::vector<std::pair<std::string, std::vector<int>>>& wanted) {
  std::vector<GelLane> lanes;
  for (const auto& [name, lengths] : wanted) {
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
    std::vector<std::pair<std::string, std::vector<int>>> wanted;
    for (int i = 0; i < c.lanes; ++i) wanted.push_back({std::to_string(i), {200 + 10 * i}});
    const std::vector<GelLane> lanes = lanesOf(wanted);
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
    std::vector<std::pair<std::string, std::vector<int>>> wanted;
    for (const std::string& n : c.names) wanted.push_back({n, {500}});
    const std::vector<GelLane> lanes = lanesOf(wanted);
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
