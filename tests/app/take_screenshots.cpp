// Takes the README's pictures of the desktop program: the main dialog filled
// in for the lambda example (thresholds 0.78, 0.78 and 0.6), its Options
// menu, the same after the run, and the gel window after "&Run Gel". scripts/tavo-screenshots.sh runs it under Xvfb with a small
// window manager, so the captions show.
#include <QAction>
#include <QApplication>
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

namespace {

// The window with the frame the window manager gave it, as the screen shows it.
bool shoot(QWidget& w, const QString& path) {
  QTest::qWait(300);
  const QRect frame = w.frameGeometry();
  const QPixmap shot = w.screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
  return !shot.isNull() && shot.save(path);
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

  // The Options menu open, its item checked (unchecked again for the run).
  QAction* eachRecord = dlg.menuAction(ids::MenuEachRecord);
  eachRecord->setChecked(true);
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

  for (const QString& m : ui.messages) std::fprintf(stderr, "message: %s\n", qPrintable(m));
  if (!ok) std::fprintf(stderr, "tavo-screenshots: could not write the pictures\n");
  return ok && ui.messages.isEmpty() ? 0 : 1;
}
