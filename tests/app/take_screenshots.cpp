// Takes the README's pictures of the desktop program: the main dialog filled
// in for the lambda example (thresholds 0.78, 0.78 and 0.6), its Options
// menu, the same after the run, the gel window after "&Run Gel", the gel
// window where it opens beside the dialog, a long template path in the list,
// and the manual of Help > Help. scripts/tavo-screenshots.sh runs it under Xvfb with a small
// window manager, so the captions show.
//
// With a second folder it also takes pictures to look at rather than to
// show: the menu bar holding the keyboard after Escape and after F10, the
// formula chosen with the arrow keys, where the manual opens, and the gel
// window after its file was rewritten by a second run and "Lanora" pressed
// again, before and after "&Run Gel".
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QMenuBar>
#include <QRadioButton>
#include <QDir>
#include <QFile>
#include <QScreen>
#include <QTest>
#include <cstdio>

#include "app/control_ids.h"
#include "app/pcr_app.h"
#include "app/pcr_dlg.h"
#include "app/ui_seam.h"
#include "fake_ui.h"
#include "gel/gel_window.h"
#include "app/manual_window.h"

namespace {

// A part of the screen, as it shows.
bool shootArea(QScreen* screen, const QRect& area, const QString& path) {
  QTest::qWait(300);
  const QPixmap shot = screen->grabWindow(0, area.x(), area.y(), area.width(), area.height());
  return !shot.isNull() && shot.save(path);
}

// The window with the frame the window manager gave it, as the screen shows it.
bool shoot(QWidget& w, const QString& path) {
  QTest::qWait(300);
  return shootArea(w.screen(), w.frameGeometry(), path);
}

}  // namespace

int main(int argc, char** argv) {
  CPcrApp app(argc, argv);
  const QDir out(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("docs"));
  QDir work(QDir::temp().filePath("tavo-example"));
  work.mkpath(".");
  const QString lambda = work.filePath("lambda.fa");
  QFile::remove(lambda);
  QFile::copy(QStringLiteral(TAVO_TEST_DATA_DIR "/lambda.fa"), lambda);
  const QString result = work.filePath("lambda-result.txt");

  FakeUi ui;
  CPcrDlg dlg(&ui);
  app.attach(dlg);
  dlg.show();
  if (!QTest::qWaitForWindowExposed(&dlg)) return 1;
  typeInto(dlg, ids::Primer1, kLambdaPrimer1);
  typeInto(dlg, ids::Primer2, kLambdaPrimer2);
  // Lower thresholds than the defaults: a few dozen products for the gel.
  typeInto(dlg, ids::UpThreshold, "0.78");
  typeInto(dlg, ids::DownThreshold, "0.78");
  typeInto(dlg, ids::PaThreshold, "0.6");
  ui.openManyAnswers.push_back({lambda});
  click(dlg, ids::AddTemplate);
  ui.saveAnswers.push_back(result);
  click(dlg, ids::ResultDataBrowse);
  dlg.control(ids::StartPcr)->setFocus();
  bool ok = shoot(dlg, out.filePath("tavo-main.png"));

  // The Options menu open, its records items checked (unchecked again for
  // the run).
  QAction* eachRecord = dlg.menuAction(ids::MenuEachRecord);
  eachRecord->setChecked(true);
  dlg.menuAction(ids::MenuCircular)->setChecked(true);
  dlg.activateWindow();
  QTest::keyClick(&dlg, Qt::Key_O, Qt::AltModifier);
  ok = shoot(dlg, out.filePath("tavo-options-menu.png")) && ok;
  if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
  eachRecord->setChecked(false);

  click(dlg, ids::StartPcr);
  ui.openAnswers.push_back(result);
  click(dlg, ids::GelFileBrowse);
  ok = shoot(dlg, out.filePath("tavo-after-run.png")) && ok;

  click(dlg, ids::Lanora);
  CGelDlg& gel = dlg.gelWindow();
  if (!QTest::qWaitForWindowExposed(&gel)) return 1;
  gel.action(CGelDlg::RunGel)->trigger();
  ok = shoot(gel, out.filePath("tavo-gel.png")) && ok;
  // Where it opened: beside the dialog (on a screen with room for both).
  ok = shootArea(dlg.screen(), dlg.frameGeometry().united(gel.frameGeometry()),
                 out.filePath("tavo-gel-placed.png")) &&
       ok;
  gel.hide();

  // A template in a deep folder: the list keeps its file name whole.
  const QString deep = QDir(work.filePath("projects/2024/phage-survey/sequences/assemblies"))
                           .filePath("lambda_complete_genome.fa");
  QDir().mkpath(QFileInfo(deep).path());
  QFile::remove(deep);
  QFile::copy(lambda, deep);
  ui.openManyAnswers.push_back({deep});
  click(dlg, ids::AddTemplate);
  dlg.control(ids::TemplateList)->setFocus();
  ok = shoot(dlg, out.filePath("tavo-long-template.png")) && ok;

  // Help > Help without a help viewer: the built-in manual.
  const bool checks = argc > 2;
  const QDir check(checks ? QString::fromLocal8Bit(argv[2]) : QString());
  dlg.menuAction(ids::MenuHelp)->trigger();
  if (auto* manual = dlg.findChild<ManualWindow*>()) {
    if (!QTest::qWaitForWindowExposed(manual)) return 1;
    ok = shoot(*manual, out.filePath("tavo-help.png")) && ok;
    if (checks)
      ok = shootArea(dlg.screen(), dlg.frameGeometry().united(manual->frameGeometry()),
                     check.filePath("manual-placed.png")) &&
           ok;
    manual->close();
  } else {
    ok = false;
  }

  if (checks) {
    // The menu bar keeps the keyboard after a menu closed with Escape, and
    // after F10, and shows it.
    dlg.activateWindow();
    QTest::qWaitForWindowActive(&dlg);
    QTest::keyClick(&dlg, Qt::Key_O, Qt::AltModifier);
    if (QWidget* popup = QApplication::activePopupWidget()) QTest::keyClick(popup, Qt::Key_Escape);
    ok = shoot(dlg, check.filePath("menu-after-escape.png")) && ok;
    QTest::keyClick(dlg.menuBar(), Qt::Key_Escape);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F10);
    ok = shoot(dlg, check.filePath("menu-f10.png")) && ok;
    QTest::keyClick(dlg.menuBar(), Qt::Key_Escape);

    // The result file rewritten by a run with the default thresholds: the
    // gel window comes to the front, white, until "&Run Gel".
    for (int id : {ids::UpThreshold, ids::DownThreshold, ids::PaThreshold}) typeInto(dlg, id, "0.8");
    gel.show();
    gel.action(CGelDlg::RunGel)->trigger();
    dlg.activateWindow();
    QTest::qWaitForWindowActive(&dlg);
    dlg.raise();
    click(dlg, ids::StartPcr);
    click(dlg, ids::Lanora);
    QTest::qWaitFor([&] { return QApplication::activeWindow() == &gel; });
    ok = shootArea(dlg.screen(), dlg.frameGeometry().united(gel.frameGeometry()),
                   check.filePath("gel-after-rewrite.png")) &&
         ok;
    gel.action(CGelDlg::RunGel)->trigger();
    ok = shoot(gel, check.filePath("gel-redrawn.png")) && ok;
    gel.hide();

    // "Pa = (Iup + Idn) / 2" reached from "Single primer" with the arrows.
    dlg.activateWindow();
    QTest::qWaitFor([&] { return QApplication::activeWindow() == &dlg; });
    dlg.control(ids::SinglePrimer)->setFocus(Qt::TabFocusReason);
    QTest::keyClick(dlg.control(ids::SinglePrimer), Qt::Key_Down);
    QTest::keyClick(dlg.control(ids::PaProduct), Qt::Key_Down);
    ok = shoot(dlg, check.filePath("formula-arrows.png")) && ok;
  }

  for (const QString& m : ui.messages) std::fprintf(stderr, "message: %s\n", qPrintable(m));
  if (!ok) std::fprintf(stderr, "tavo-screenshots: could not write the pictures\n");
  return ok && ui.messages.isEmpty() ? 0 : 1;
}
