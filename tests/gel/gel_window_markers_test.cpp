// The "&Markers" menu as it is drawn: a check mark beside the selected
// ladder and nothing at all beside the other one.
#include <gtest/gtest.h>

#include <QAction>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QSet>
#include <QTest>

#include "gel/gel_window.h"

namespace {

// The colours in the mark column of an item of the open menu.
QSet<QRgb> markColumnColours(QMenu* menu, QAction* item) {
  const QImage image = menu->grab().toImage().convertToFormat(QImage::Format_RGB32);
  const QRect r = menu->actionGeometry(item);
  QSet<QRgb> colours;
  for (int y = r.top() + 2; y < r.bottom() - 1; ++y)
    for (int x = r.left() + 2; x < r.left() + 26; ++x) colours.insert(image.pixel(x, y));
  return colours;
}

TEST(GelWindowMarkers, OnlyTheSelectedLadderCarriesAMark) {
  CGelDlg gel;
  gel.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&gel));
  QMenu* markers = gel.menuBar()->actions().at(1)->menu();
  ASSERT_NE(markers, nullptr);
  QAction* kb = gel.action(CGelDlg::Ladder1Kb);
  QAction* bp = gel.action(CGelDlg::Ladder2500);

  for (int ladder : {0, 1, 0}) {
    (ladder == 0 ? kb : bp)->trigger();
    ASSERT_EQ(gel.ladder(), ladder);
    markers->popup(gel.mapToGlobal(QPoint(20, 20)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(markers));
    QAction* selected = ladder == 0 ? kb : bp;
    QAction* other = ladder == 0 ? bp : kb;
    EXPECT_GT(markColumnColours(markers, selected).size(), 1) << "no mark, ladder " << ladder;
    EXPECT_EQ(markColumnColours(markers, other).size(), 1) << "a mark or box, ladder " << ladder;
    markers->hide();
  }
}

}  // namespace
