// The gel window: rows of lengths, what "&Run Gel" draws (read back from the
// window's pixels), the menu and the ways the window hides.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <functional>
#include <QMenu>
#include <QMenuBar>
#include <QTemporaryDir>
#include <QTest>

#include "gel/dialog_units.h"
#include "gel/gel_rows.h"
#include "gel/gel_window.h"
#include "tests/gel/fifo_guard.h"

namespace {

TEST(GelRow, MatchesTheTableOfRows) {
  // Pairs of length in base pairs and pixel row. Rows count downwards, so shorter products have
  // larger rows: 3400 lies at 50 and 50 at 466.
  const std::pair<int, int> rows[] = {
      {3400, 50}, {3200, 53}, {3000, 56}, {2500, 66}, {2000, 77}, {1500, 93},  {1400, 98},
      {1300, 102}, {1200, 107}, {1100, 112}, {1031, 117}, {1000, 119}, {900, 126}, {800, 134},
      {700, 143}, {600, 155}, {500, 169}, {400, 188}, {300, 214}, {200, 256}, {150, 290},
      {100, 345}, {75, 390},  {50, 466}};
  for (auto [length, row] : rows) {
    ASSERT_TRUE(gelWindowRow(length).has_value()) << length;
    EXPECT_EQ(*gelWindowRow(length), row) << length;
  }
  // Lengths of 1 and below have no row at all, which is different from a row outside the picture.
  for (int noRow : {1, 0, -5}) EXPECT_FALSE(gelWindowRow(noRow).has_value()) << noRow;
  EXPECT_LT(*gelWindowRow(10000), 50);  // above the top, clipped when drawn
}

// Writes a result file: a header, product rows of the given lengths, the
// closing "#" line and something after it.
QString writeResult(const QTemporaryDir& dir, const QString& name, const QList<QByteArray>& lengths) {
  // Opening for writing empties an existing file, so the same name can be written again with other
  // lengths. The row with 777 after the "#" must never be read; it would raise the count and could
  // add a band. Lengths with equally many digits give files of equal size, which the tests of
  // changed files rely on.
  const QString path = dir.filePath(name);
  QFile f(path);
  f.open(QIODevice::WriteOnly);
  f.write("Amp_Factor\tLength\tTem\tDir\tB_Pos\tE_Pos\tIup\t\tIdn\t\tUpstream\t\tDownstream\r\n");
  for (const QByteArray& len : lengths)
    f.write("0.912345\t" + len + "\t1\t+\t10\t20\t0.95\t\t0.96\t\tACGT\t\tTTGA\r\n");
  f.write("#\r\n0.5\t777\tnot a product row\r\n");
  return path;
}

// Each test gets a fresh window, already shown, and a folder of its own. Tests run the gel through
// the menu action and then judge the grabbed pixels, mostly at x 35 for the ladder column and x 75
// for the product column.
class GelWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gel.show();
    // A failure here keeps the test body from running on a window that is not shown.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&gel));
  }
  // The client area as the user sees it.
  QImage screen() { return gel.canvas()->grab().toImage().convertToFormat(QImage::Format_RGB32); }
  // Only pure black counts, so grey pixels at the edges of smoothed text are not taken for a band.
  static bool black(const QImage& img, int x, int y) { return img.pixel(x, y) == qRgb(0, 0, 0); }
  static bool white(const QImage& img, int x, int y) { return img.pixel(x, y) == qRgb(255, 255, 255); }
  // Uses the same pixel format as screen(), since images of different formats do not compare
  // equal.
  static QImage whiteImage(const QSize& size) {
    QImage img(size, QImage::Format_RGB32);
    img.fill(Qt::white);
    return img;
  }
  // Rows of the given column that are black.
  static std::vector<int> blackRows(const QImage& img, int x, int from = 40) {
    // Starting at row 40 leaves out the title, whose text runs across the columns examined here.
    std::vector<int> rows;
    for (int y = from; y < img.height(); ++y)
      if (black(img, x, y)) rows.push_back(y);
    return rows;
  }
  // The band spans x from `left` to `left + 29` and nothing beside it.
  static void expectBandSpan(const QImage& img, int left, int row) {
    // A band is 30 pixels wide, so the pixels at left - 1 and left + 30 must not be black. Only
    // the two ends are looked at, not the pixels between them.
    EXPECT_FALSE(black(img, left - 1, row)) << row;
    EXPECT_TRUE(black(img, left, row)) << row;
    EXPECT_TRUE(black(img, left + 29, row)) << row;
    EXPECT_FALSE(black(img, left + 30, row)) << row;
  }

  CGelDlg gel;
  QTemporaryDir tmp;
};

TEST_F(GelWindowTest, WindowFollowsItsTemplate) {
  EXPECT_EQ(gel.windowTitle(), "Lanora");
  // The expected size is worked out from the window's own font, so the test holds whatever font
  // the machine provides.
  const DialogUnits du(gel.font());
  EXPECT_EQ(gel.canvas()->size(), QSize(du.x(350), du.y(250)));
  EXPECT_EQ(gel.picture().size(), gel.canvas()->size());
  // Equal minimum and maximum mean that the user cannot resize the window.
  EXPECT_EQ(gel.minimumSize(), gel.maximumSize());
  // The 50 bp band starts at row 466 and can be two rows high, taking 466 and 467, so at least 468
  // rows are needed.
  EXPECT_GE(gel.canvas()->height(), 468);  // room for a 50 bp band
  const QImage img = screen();
  // Looks at every seventh pixel in both directions, enough to notice a title or a band column
  // before any run.
  for (int y = 0; y < img.height(); y += 7)
    for (int x = 0; x < img.width(); x += 7) ASSERT_TRUE(white(img, x, y)) << x << "," << y;
}

TEST_F(GelWindowTest, MenuHoldsMenu135) {
  // The menus are taken by position, so adding or moving an entry means changing the indices
  // below.
  const QList<QAction*> menus = gel.menuBar()->actions();
  ASSERT_EQ(menus.size(), 3);
  EXPECT_EQ(menus[0]->text(), "&Lanora");
  EXPECT_EQ(menus[1]->text(), "&Markers");
  EXPECT_EQ(menus[2]->text(), "&Help");
  const QList<QAction*> lanora = menus[0]->menu()->actions();
  ASSERT_EQ(lanora.size(), 4);
  EXPECT_EQ(lanora[0], gel.action(CGelDlg::RunGel));
  EXPECT_EQ(lanora[1], gel.action(CGelDlg::ExportGelImage));
  EXPECT_TRUE(lanora[2]->isSeparator());
  EXPECT_EQ(lanora[3], gel.action(CGelDlg::Exit));
  EXPECT_EQ(gel.action(CGelDlg::RunGel)->text(), "&Run Gel");
  EXPECT_EQ(gel.action(CGelDlg::ExportGelImage)->text(), "&Export Gel Image");
  EXPECT_FALSE(gel.action(CGelDlg::ExportGelImage)->isEnabled());
  EXPECT_EQ(gel.action(CGelDlg::Exit)->text(), "E&xit");
  EXPECT_EQ(menus[1]->menu()->actions(),
            (QList<QAction*>{gel.action(CGelDlg::Ladder1Kb), gel.action(CGelDlg::Ladder2500)}));
  EXPECT_EQ(gel.action(CGelDlg::Ladder1Kb)->text(), "1KB Ladder");
  EXPECT_EQ(gel.action(CGelDlg::Ladder2500)->text(), "2500bp");
  EXPECT_EQ(menus[2]->menu()->actions(), QList<QAction*>{gel.action(CGelDlg::About)});
  EXPECT_EQ(gel.action(CGelDlg::About)->text(), "About TAVO - Lanora");

  // The check mark follows the selected ladder; choosing one draws nothing.
  EXPECT_TRUE(gel.action(CGelDlg::Ladder1Kb)->isChecked());
  EXPECT_FALSE(gel.action(CGelDlg::Ladder2500)->isChecked());
  gel.action(CGelDlg::Ladder2500)->trigger();
  EXPECT_EQ(gel.ladder(), 1);
  EXPECT_FALSE(gel.action(CGelDlg::Ladder1Kb)->isChecked());
  EXPECT_TRUE(gel.action(CGelDlg::Ladder2500)->isChecked());
  gel.action(CGelDlg::Ladder2500)->trigger();  // choosing it again keeps it
  EXPECT_TRUE(gel.action(CGelDlg::Ladder2500)->isChecked());
  // x 30 lies inside the ladder column and this is the row of the 2500 band, which must stay white
  // until the gel is run.
  EXPECT_TRUE(white(screen(), 30, *gelWindowRow(2500)));
  gel.action(CGelDlg::About)->trigger();  // does nothing
  EXPECT_TRUE(gel.isVisible());
}

TEST_F(GelWindowTest, RunGelDrawsTitleLadderAndBandsAtTheirRows) {
  // The lengths are deliberately not in order of size: how high a band is depends on its place in
  // the table, not on its length. 50 comes third and takes rows 466 and 467, while 200 comes fifth
  // and takes row 256 alone.
  gel.setFilePath(writeResult(tmp, "five.txt", {"3400", "1000", "50", "500", "200"}));
  gel.action(CGelDlg::RunGel)->trigger();
  const QImage img = screen();
  EXPECT_EQ(gel.bands().count, 5);

  // Title: dark text on white from (10, 10), left of the ladder column's top.
  int titleInk = 0;
  // Smoothed text may hold few pure black pixels, so dark grey counts as ink too. The limit of 40
  // only shows that some text is there, not what it says.
  for (int y = 10; y < 30; ++y)
    for (int x = 10; x < 130; ++x) titleInk += black(img, x, y) || qGray(img.pixel(x, y)) < 128;
  EXPECT_GT(titleInk, 40);
  for (int x = 0; x < img.width(); ++x) EXPECT_TRUE(white(img, x, 9) || x >= 10) << x;

  // Ladder 0: fourteen bands, each two rows, from x 20 to 49.
  std::vector<int> expectedLadder;
  // Each size gives its row and the one below it, for example 1000 would give 119 and 120.
  for (int s : {3000, 2000, 1500, 1200, 1031, 900, 800, 700, 600, 500, 400, 300, 200, 100}) {
    expectedLadder.push_back(*gelWindowRow(s));
    expectedLadder.push_back(*gelWindowRow(s) + 1);
    expectBandSpan(img, 20, *gelWindowRow(s));
  }
  std::sort(expectedLadder.begin(), expectedLadder.end());
  EXPECT_EQ(blackRows(img, 35), expectedLadder);

  // Products from x 60 to 89: the first four two rows high, the fifth one.
  const std::vector<int> expectedBands = {50, 51, 119, 120, 169, 170, 256, 466, 467};
  EXPECT_EQ(blackRows(img, 75), expectedBands);
  for (int row : expectedBands) expectBandSpan(img, 60, row);
  // Nothing else in the gel.
  for (int y = 40; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if (!(x >= 20 && x < 50) && !(x >= 60 && x < 90)) {
        // Stops at the first stray pixel, as otherwise a misplaced band would report a failure for
        // each of its pixels.
        ASSERT_TRUE(white(img, x, y)) << x << "," << y;
      }
}

TEST_F(GelWindowTest, RowsThatAreNoNumbersOrTooShortDrawNothingButCount) {
  // The first four rows read as 0, 1, 0 and -40, none of which has a gel row. They must still use
  // up the four places whose bands are two rows high; were they skipped, 800 would also fill row
  // 135 and 700 row 144.
  gel.setFilePath(writeResult(tmp, "odd.txt", {"abc", "1", "0", "-40", "800", "700"}));
  gel.action(CGelDlg::RunGel)->trigger();
  EXPECT_EQ(gel.bands().count, 6);
  // 800 bp is the fifth row and 700 bp the sixth: one row high each.
  EXPECT_EQ(blackRows(screen(), 75), (std::vector<int>{134, 143}));
}

TEST_F(GelWindowTest, AnEmptyTableDrawsTheLadderOnly) {
  gel.setFilePath(writeResult(tmp, "empty.txt", {}));
  gel.action(CGelDlg::RunGel)->trigger();
  EXPECT_EQ(gel.bands().count, 0);
  const QImage img = screen();
  EXPECT_EQ(blackRows(img, 75), std::vector<int>{});
  // Fourteen ladder sizes of two rows each make 28.
  EXPECT_EQ(blackRows(img, 35).size(), 28u);
}

TEST_F(GelWindowTest, OnlyTheFirst200RowsAreRead) {
  QList<QByteArray> lengths;
  // The rows past the limit have another length on purpose: if one were read, row 290 would turn
  // black. The first four bands at 1000 cover rows 119 and 120, and the later ones fall on row 119
  // again.
  for (int i = 0; i < 250; ++i) lengths << (i < 200 ? "1000" : "150");
  gel.setFilePath(writeResult(tmp, "many.txt", lengths));
  gel.action(CGelDlg::RunGel)->trigger();
  EXPECT_EQ(gel.bands().count, 200);
  EXPECT_EQ(blackRows(screen(), 75), (std::vector<int>{119, 120}));
}

TEST_F(GelWindowTest, EachRunStartsFromWhiteSoAChangedLadderShowsAlone) {
  gel.setFilePath(writeResult(tmp, "one.txt", {"3400"}));
  gel.action(CGelDlg::RunGel)->trigger();
  // 1031 is a size of ladder 0 that ladder 1 does not have, so its band tells whether the old
  // ladder was wiped.
  EXPECT_TRUE(black(screen(), 30, *gelWindowRow(1031)));
  gel.selectLadder(1);
  gel.action(CGelDlg::RunGel)->trigger();
  const QImage img = screen();
  EXPECT_FALSE(black(img, 30, *gelWindowRow(1031)));  // 1KB ladder's band is gone
  EXPECT_TRUE(black(img, 30, *gelWindowRow(2500)));
  EXPECT_EQ(blackRows(img, 35).size(), 32u);  // sixteen sizes, two rows each
  EXPECT_TRUE(black(img, 75, 50));

  // The file is read anew each time.
  writeResult(tmp, "one.txt", {"100"});
  // The path is not set again here, so the new length can only come from the run reading the file.
  gel.action(CGelDlg::RunGel)->trigger();
  EXPECT_EQ(blackRows(screen(), 75), (std::vector<int>{345, 346}));
}

TEST_F(GelWindowTest, PictureSurvivesRepaintsAndHiding) {
  gel.setFilePath(writeResult(tmp, "keep.txt", {"600"}));
  gel.action(CGelDlg::RunGel)->trigger();
  const QImage before = screen();
  gel.canvas()->repaint();
  EXPECT_EQ(screen(), before);
  // Exit only hides the window; the object lives on, and its picture and path must still be there
  // at the next showing.
  gel.action(CGelDlg::Exit)->trigger();
  EXPECT_FALSE(gel.isVisible());
  gel.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&gel));
  EXPECT_EQ(screen(), before);
  EXPECT_EQ(gel.filePath(), tmp.filePath("keep.txt"));
}

// The same path handed over again keeps its picture only while the file is
// the one it was drawn from: a rewrite of any size, a later time alone, a
// new file renamed over it with the same size and time, or no file at all
// give a white gel and no bands.
TEST_F(GelWindowTest, TheSamePathAfterItsFileChangedStartsWhite) {
  struct Change {
    const char* name;
    std::function<void(const QString&)> apply;
    // True when the picture and the bands must outlast setting the path again.
    bool kept;
  };
  // An hour ahead, so the time differs even where the file system stores times coarsely.
  const QDateTime later = QDateTime::currentDateTimeUtc().addSecs(3600);
  auto setTime = [](const QString& path, const QDateTime& t) {
    // Opening for reading and writing keeps the content, so only the time changes.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(t, QFileDevice::FileModificationTime));
  };
  const Change changes[] = {
      {"untouched", [](const QString&) {}, true},
      {"reopened without writing", [](const QString& p) { QFile f(p); ASSERT_TRUE(f.open(QIODevice::ReadOnly)); }, true},
      {"rewritten with more products", [&](const QString&) { writeResult(tmp, "same.txt", {"600", "900", "1500"}); }, false},
      {"same size, later time",
       [&](const QString& p) {
         // "700" has as many digits as "600", so the size stays the same and the time set next is
         // what differs.
         writeResult(tmp, "same.txt", {"700"});
         setTime(p, later);
       },
       false},
      {"replaced by a file of the same size and time",
       [&](const QString& p) {
         const QFileInfo before(p);
         // Written while the first file still exists, so the two are separate files on disk and
         // not one file rewritten.
         const QString other = writeResult(tmp, "other.txt", {"800"});
         setTime(other, before.lastModified());
         // QFile::rename does not replace an existing file, so the old one has to go first.
         ASSERT_TRUE(QFile::remove(p));
         ASSERT_TRUE(QFile::rename(other, p));
         // Makes sure that the case is what it claims to be: if the size or time differed, a white
         // gel would prove nothing about replaced files.
         ASSERT_EQ(QFileInfo(p).size(), before.size());
         ASSERT_EQ(QFileInfo(p).lastModified(), before.lastModified());
       },
       false},
      {"removed", [](const QString& p) { ASSERT_TRUE(QFile::remove(p)); }, false},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    // Every round starts from a newly written and drawn file, so no change carries over into the
    // next case.
    const QString path = writeResult(tmp, "same.txt", {"600"});
    gel.setFilePath(path);
    gel.action(CGelDlg::RunGel)->trigger();
    ASSERT_EQ(gel.bands().count, 1);
    const QImage drawn = screen();
    change.apply(path);
    // No run follows, so what is seen below comes from setting the path alone.
    gel.setFilePath(path);
    if (change.kept) {
      EXPECT_EQ(screen(), drawn);
      EXPECT_EQ(gel.bands().count, 1);
    } else {
      // The whole picture is compared, so the title and the ladder must be gone as well as the
      // product bands.
      EXPECT_EQ(screen(), whiteImage(drawn.size()));
      EXPECT_EQ(gel.bands().count, 0);
    }
  }
}

TEST_F(GelWindowTest, EscapeEnterAndCloseBoxHideIt) {
  for (int way = 0; way < 3; ++way) {
    // The way tried before has hidden the window, so it is shown again for each one.
    gel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&gel));
    if (way == 0) QTest::keyClick(&gel, Qt::Key_Escape);
    if (way == 1) QTest::keyClick(&gel, Qt::Key_Return);
    if (way == 2) gel.close();
    EXPECT_FALSE(gel.isVisible()) << way;
  }
}

TEST_F(GelWindowTest, AMissingFileIsReportedAfterTheLadderIsDrawn) {
  QStringList messages;
  gel.setMessageSink([&](const QString& text) { messages << text; });
  gel.setFilePath(tmp.filePath("missing.txt"));
  gel.action(CGelDlg::RunGel)->trigger();
  EXPECT_EQ(messages, QStringList{"File Open Error"});
  EXPECT_EQ(gel.bands().count, 0);
  // The full ladder is there although the file could not be opened.
  EXPECT_EQ(blackRows(screen(), 35).size(), 28u);
}

TEST_F(GelWindowTest, ANamedPipeThatNothingWritesToIsReportedNotWaitedFor) {
  UnwrittenFifo fifo(tmp.filePath("pipe").toStdString());
  ASSERT_TRUE(fifo.made());
  QStringList messages;
  gel.setMessageSink([&](const QString& text) { messages << text; });
  gel.setFilePath(QString::fromStdString(fifo.path()));
  gel.action(CGelDlg::RunGel)->trigger();
  // Asked only after the run has returned, because asking ends the guard: done earlier, a blocked
  // window would never be let go and the test would hang.
  EXPECT_FALSE(fifo.fired()) << "the window waited for a writer";
  EXPECT_EQ(messages, QStringList{"File Open Error"});
  EXPECT_EQ(gel.bands().count, 0);
  EXPECT_EQ(blackRows(screen(), 35).size(), 28u);
}

}  // namespace

int main(int argc, char** argv) {
  // Set before the QApplication is made, which is when Qt picks its platform plugin. A value
  // already in the environment is kept, so the tests can also run on a real display.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleTest(&argc, argv);
  // Widgets need a QApplication, so it is made before the tests run and outlives them all.
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
