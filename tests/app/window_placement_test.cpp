// Where the gel window and the manual open: beside the main dialog where the
// screen has room, otherwise over it with the log, the bars and the buttons
// in view.
#include <gtest/gtest.h>

#include <QScreen>

#include "app/window_placement.h"
#include "fake_ui.h"
#include "gel/gel_window.h"

namespace {

// A main dialog of 620 x 480 with buttons at its bottom left and right and a
// column of buttons at its top right, as the main dialog has them.
QList<QRect> buttonsOf(const QRect& main) {
  const QPoint o = main.topLeft();
  return {QRect(o + QPoint(90, 430), QSize(85, 30)), QRect(o + QPoint(520, 432), QSize(80, 26)),
          QRect(o + QPoint(420, 150), QSize(88, 26)), QRect(o + QPoint(500, 110), QSize(66, 26)),
          QRect(o + QPoint(110, 170), QSize(98, 26))};
}

enum class Expect { Right, Left, Below, Above, OverFewestButtons };

struct Case {
  const char* name;
  QRect area;
  QPoint mainAt;
  Expect expect;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class PlaceBesideTest : public ::testing::TestWithParam<Case> {};

TEST_P(PlaceBesideTest, PlacesTheWindowWhereTheScreenHasRoom) {
  const Case& c = GetParam();
  const QRect main(c.mainAt, QSize(620, 480));
  const QSize frame(616, 470);
  const QList<QRect> buttons = buttonsOf(main);
  const QRect placed(placeBeside(c.area, main, frame, KeepInView{{}, buttons}), frame);
  EXPECT_TRUE(c.area.contains(placed));
  switch (c.expect) {
    case Expect::Right:
      EXPECT_GT(placed.left(), main.right());
      EXPECT_EQ(placed.top(), main.top());
      break;
    case Expect::Left:
      EXPECT_LT(placed.right(), main.left());
      EXPECT_EQ(placed.top(), main.top());
      break;
    case Expect::Below:
      EXPECT_GT(placed.top(), main.bottom());
      EXPECT_EQ(placed.left(), main.left());
      break;
    case Expect::Above:
      EXPECT_LT(placed.bottom(), main.top());
      EXPECT_EQ(placed.left(), main.left());
      break;
    case Expect::OverFewestButtons: {
      // No position on the screen covers fewer buttons.
      auto covers = [&](const QRect& r) {
        return std::count_if(buttons.begin(), buttons.end(), [&](const QRect& b) { return r.intersects(b); });
      };
      long fewest = static_cast<long>(buttons.size());
      for (int y = c.area.top(); y + frame.height() <= c.area.bottom() + 1; y += 2)
        for (int x = c.area.left(); x + frame.width() <= c.area.right() + 1; x += 2)
          fewest = std::min<long>(fewest, covers(QRect(QPoint(x, y), frame)));
      EXPECT_EQ(covers(placed), fewest);
      EXPECT_LT(covers(placed), buttons.size());
      break;
    }
  }
  if (c.expect != Expect::OverFewestButtons) EXPECT_FALSE(placed.intersects(main));
}

const Case kCases[] = {
    {"WideScreenDialogCentred", QRect(0, 0, 1920, 1080), {650, 300}, Expect::Right},
    {"DialogAtTheRightEdge", QRect(0, 0, 1920, 1080), {1290, 300}, Expect::Left},
    {"TallScreen", QRect(0, 0, 1080, 1920), {230, 200}, Expect::Below},
    {"TallScreenDialogLow", QRect(0, 0, 1080, 1920), {230, 1400}, Expect::Above},
    {"PanelOnTheLeft", QRect(64, 0, 1856, 1080), {660, 100}, Expect::Right},
    {"SecondScreenRightOfTheFirst", QRect(1920, 0, 1920, 1080), {2000, 300}, Expect::Right},
    {"ScreenTooSmallToBeside", QRect(0, 0, 1280, 1024), {330, 272}, Expect::OverFewestButtons},
    {"LaptopScreen", QRect(0, 0, 1366, 740), {373, 130}, Expect::OverFewestButtons},
};

INSTANTIATE_TEST_SUITE_P(Screens, PlaceBesideTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PlaceBeside, AWindowLargerThanTheScreenGoesToItsTopLeft) {
  const QRect area(10, 20, 600, 400);
  EXPECT_EQ(placeBeside(area, QRect(10, 20, 500, 300), QSize(700, 300), {}), QPoint(10, 20));
}

// The real dialog's log, bars and buttons laid out as on a screen where the
// dialog opens centred; the gel window (and the manual, which may be made
// narrower) with a window manager's frame around them.
class PlacementOnScreensTest : public DialogFixture {
 protected:
  static constexpr QMargins kFrame{4, 24, 4, 4};
  struct Layout {
    QRect main;
    KeepInView keep;
  };
  Layout centredOn(const QRect& area) {
    const QRect inner = dlg->frameGeometry();
    QRect main(QPoint(0, 0), inner.size().grownBy(kFrame));
    main.moveCenter(area.center());
    const QPoint shift = main.topLeft() + QPoint(kFrame.left(), kFrame.top()) - inner.topLeft();
    KeepInView keep = keepInViewOf(dlg.get());
    for (QList<QRect>* rects : {&keep.watched, &keep.buttons})
      for (QRect& r : *rects) r.translate(shift);
    return {main, keep};
  }
  static long covered(const QRect& r, const QList<QRect>& rects) {
    return std::count_if(rects.begin(), rects.end(), [&](const QRect& b) { return r.intersects(b); });
  }
};

TEST_F(PlacementOnScreensTest, TheGelWindowLeavesTheLogTheBarsAndTheRunButtonInView) {
  const QSize gel = dlg->gelWindow().size().grownBy(kFrame);
  for (const QRect area : {QRect(0, 0, 1600, 1000), QRect(0, 0, 1920, 1080), QRect(0, 0, 1600, 1200)}) {
    SCOPED_TRACE(std::to_string(area.width()) + "x" + std::to_string(area.height()));
    const Layout l = centredOn(area);
    ASSERT_EQ(l.keep.watched.size(), 6);  // log, two bars, their labels, the run button
    const QRect placed(placeBeside(area, l.main, gel, l.keep), gel);
    EXPECT_TRUE(area.contains(placed));
    EXPECT_EQ(covered(placed, l.keep.watched), 0);
  }
}

TEST_F(PlacementOnScreensTest, TheManualIsNarrowedToTheRoomBesideTheDialog) {
  const QSize manual(790, 620);
  struct Case {
    QRect area;
    bool narrowed;
  };
  for (const Case& c : {Case{QRect(0, 0, 1600, 1000), true}, Case{QRect(0, 0, 2560, 1440), false}}) {
    SCOPED_TRACE(std::to_string(c.area.width()));
    const Layout l = centredOn(c.area);
    const QRect placed = placeFrame(c.area, l.main, manual, manual.width() / 2, l.keep);
    EXPECT_TRUE(c.area.contains(placed));
    EXPECT_FALSE(placed.intersects(l.main));
    EXPECT_EQ(placed.height(), manual.height());
    EXPECT_EQ(placed.width() < manual.width(), c.narrowed);
    if (c.narrowed) EXPECT_GE(placed.width(), manual.width() / 2);
  }
  // No room beside at half its width: laid over the dialog, leaving the log
  // and the bars in view where the screen allows it at all.
  const QRect small(0, 0, 1280, 1024);
  const Layout l = centredOn(small);
  const QRect placed = placeFrame(small, l.main, manual, manual.width() / 2, l.keep);
  EXPECT_EQ(placed.size(), manual);
  EXPECT_TRUE(small.contains(placed));
}

// The real windows on the test screen (800 x 600, no room beside): the gel
// window opens inside the screen and leaves the start and exit buttons and
// most of the dialog's buttons in view, not centred over the dialog.
using GelWindowPlacementTest = DialogFixture;

TEST_F(GelWindowPlacementTest, TheGelWindowLeavesTheRunButtonsInView) {
  ui.openAnswers.push_back(tmp.filePath("r.txt"));
  click(*dlg, ids::GelFileBrowse);
  click(*dlg, ids::Lanora);
  CGelDlg& gel = dlg->gelWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&gel));
  const QRect placed = gel.frameGeometry();
  EXPECT_TRUE(dlg->screen()->availableGeometry().contains(placed));
  for (int id : {ids::StartPcr, ids::Exit}) {
    QWidget* b = dlg->control(id);
    EXPECT_FALSE(placed.intersects(QRect(b->mapToGlobal(QPoint(0, 0)), b->size()))) << id;
  }
  const QRect covered = placed.intersected(dlg->frameGeometry());
  EXPECT_LT(covered.width() * covered.height(), dlg->width() * dlg->height() * 3 / 4);

  // Moved by the user and hidden, it comes back where it was left.
  gel.move(placed.topLeft() + QPoint(5, 7));
  const QPoint left = gel.pos();
  gel.hide();
  click(*dlg, ids::Lanora);
  EXPECT_EQ(gel.pos(), left);
}

}  // namespace
