// Takes the README's pictures of the desktop program: the main dialog filled
// in for the lambda example, the same after the run, and the gel window after
// "&Run Gel". Run on a real display or under Xvfb:
//   xvfb-run -s '-screen 0 1280x1024x24' build/tests/app/tavo-screenshots docs
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTest>
#include <cstdio>

#include "app/control_ids.h"
#include "app/pcr_app.h"
#include "app/pcr_dlg.h"
#include "app/ui_seam.h"
#include "fake_ui.h"
#include "gel/gel_window.h"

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
  ui.openManyAnswers.push_back({lambda});
  click(dlg, ids::AddTemplate);
  ui.saveAnswers.push_back(result);
  click(dlg, ids::ResultDataBrowse);
  dlg.control(ids::StartPcr)->setFocus();
  QTest::qWait(200);
  bool ok = dlg.grab().save(out.filePath("tavo-main.png"));

  click(dlg, ids::StartPcr);
  ui.openAnswers.push_back(result);
  click(dlg, ids::GelFileBrowse);
  QTest::qWait(200);
  ok = dlg.grab().save(out.filePath("tavo-after-run.png")) && ok;

  click(dlg, ids::Lanora);
  CGelDlg& gel = dlg.gelWindow();
  if (!QTest::qWaitForWindowExposed(&gel)) return 1;
  gel.action(CGelDlg::RunGel)->trigger();
  QTest::qWait(200);
  ok = gel.grab().save(out.filePath("tavo-gel.png")) && ok;

  for (const QString& m : ui.messages) std::fprintf(stderr, "message: %s\n", qPrintable(m));
  if (!ok) std::fprintf(stderr, "tavo-screenshots: could not write the pictures\n");
  return ok && ui.messages.isEmpty() ? 0 : 1;
}
