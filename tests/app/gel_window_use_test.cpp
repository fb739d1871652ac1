// The gel window as the main dialog hands it files: which picture it shows
// when it comes back, and where it opens.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QFileInfo>

#include "../gel/menu_keys.h"
#include "fake_ui.h"
#include "gel/gel_window.h"

namespace {

QString writeResult(const QString& path, int products) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly)) return {};
  f.write("Amp_Factor\tLength\tTem\tDir\tB_Pos\tE_Pos\tIup\t\tIdn\t\tUpstream\t\tDownstream\r\n");
  for (int i = 0; i < products; ++i)
    f.write("0.900000\t" + QByteArray::number(300 + 100 * i) + "\t1\t1->2\t0\t1\t0.9\t0.9\tA\tT\r\n");
  f.write("#\r\n");
  return path;
}

bool allWhite(const QImage& image) {
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (image.pixel(x, y) != qRgb(255, 255, 255)) return false;
  return true;
}

class GelWindowUseTest : public DialogFixture {
 protected:
  CGelDlg& gel() { return dlg->gelWindow(); }
  QImage shown() { return gel().canvas()->grab().toImage().convertToFormat(QImage::Format_RGB32); }

  // "Browse.." beside "Result File", then "Lanora".
  void showFor(const QString& path) {
    ui.openAnswers.push_back(path);
    click(*dlg, ids::GelFileBrowse);
    click(*dlg, ids::Lanora);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&gel()));
    gel().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&gel()));
  }
  void runGelFromTheKeyboard() {
    menukeys::type(gel(), {{Qt::Key_L, Qt::AltModifier}, {Qt::Key_R}});
  }
};

TEST_F(GelWindowUseTest, ThePictureComesBackOnlyForTheFileItWasDrawnFrom) {
  const QString many = writeResult(tmp.filePath("many.txt"), 23);
  const QString one = writeResult(tmp.filePath("one.txt"), 1);
  struct Step {
    QString file;
    bool expectKept;
  };
  // After each step's showing the window is drawn from its file again.
  const Step steps[] = {{many, true}, {one, false}, {one, true}, {many, false}};

  showFor(many);
  EXPECT_TRUE(allWhite(shown()));  // a fresh window
  runGelFromTheKeyboard();
  ASSERT_EQ(gel().bands().count, 23);
  QImage drawn = shown();
  ASSERT_FALSE(allWhite(drawn));
  for (const Step& step : steps) {
    SCOPED_TRACE(step.file.toStdString());
    menukeys::type(gel(), {Qt::Key_Escape});
    ASSERT_FALSE(gel().isVisible());
    showFor(step.file);
    if (step.expectKept)
      EXPECT_EQ(shown(), drawn);
    else
      EXPECT_TRUE(allWhite(shown()));
    runGelFromTheKeyboard();
    drawn = shown();
  }

  // Handing over another file while the window is open whitens it too.
  showFor(one);
  EXPECT_TRUE(allWhite(shown()));
}

// The lambda example run into one file, drawn, then run again into the same
// file with lower thresholds: "Lanora" shows a white gel for the new file,
// brings the window to the front, and "&Run Gel" draws the new products.
TEST_F(GelWindowUseTest, TheSameFileRewrittenByARunStartsWhiteAndIsRaised) {
  const QString same = tmp.filePath("same.txt");
  typeInto(*dlg, ids::Primer1, kLambdaPrimer1);
  typeInto(*dlg, ids::Primer2, kLambdaPrimer2);
  ui.openManyAnswers.push_back({exampleFile("lambda.fa")});
  click(*dlg, ids::AddTemplate);
  ui.saveAnswers.push_back(same);
  click(*dlg, ids::ResultDataBrowse);
  click(*dlg, ids::StartPcr);
  ASSERT_TRUE(QFileInfo::exists(same));

  showFor(same);
  runGelFromTheKeyboard();
  ASSERT_EQ(gel().bands().count, 1);
  ASSERT_FALSE(allWhite(shown()));

  for (bool hiddenBetween : {false, true}) {
    SCOPED_TRACE(hiddenBetween ? "hidden between" : "left open");
    if (hiddenBetween) menukeys::type(gel(), {Qt::Key_Escape});
    dlg->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dlg.get()));
    const bool first = !hiddenBetween;
    typeInto(*dlg, ids::UpThreshold, first ? "0.78" : "0.8");
    typeInto(*dlg, ids::DownThreshold, first ? "0.78" : "0.8");
    typeInto(*dlg, ids::PaThreshold, first ? "0.6" : "0.8");
    click(*dlg, ids::StartPcr);
    ASSERT_TRUE(ui.messages.isEmpty()) << ui.messages.join('|').toStdString();

    ASSERT_EQ(QApplication::activeWindow(), dlg.get());
    click(*dlg, ids::Lanora);
    // Activation goes through the window system: wait for it to arrive.
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &gel(); }));
    EXPECT_TRUE(allWhite(shown()));
    EXPECT_EQ(gel().bands().count, 0);
    runGelFromTheKeyboard();
    EXPECT_EQ(gel().bands().count, first ? 23 : 1);
    EXPECT_FALSE(allWhite(shown()));
  }
}

}  // namespace
