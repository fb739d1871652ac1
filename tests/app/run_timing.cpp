// Times runs of the main dialog for the notes on event slicing:
//   tavo-run-timing TEMPLATE OUTPUT             a whole run, as "Start PCR" does it
//   tavo-run-timing TEMPLATE OUTPUT --stop MS   press "Stop PCR" after MS ms and
//                                               report how long the run took to end
// Compare a whole run with `tavo-cli run` on the same template with a
// whole-process timer (/usr/bin/time -v, hyperfine).
#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <cstring>

#include "app/control_ids.h"
#include "app/pcr_app.h"
#include "app/pcr_dlg.h"
#include "fake_ui.h"

int main(int argc, char** argv) {
  CPcrApp app(argc, argv);
  if (argc < 3) {
    std::fprintf(stderr, "usage: tavo-run-timing TEMPLATE OUTPUT [--stop MS]\n");
    return 2;
  }
  const int stopAfter = argc > 4 && std::strcmp(argv[3], "--stop") == 0 ? std::atoi(argv[4]) : -1;
  FakeUi ui;
  CPcrDlg dlg(&ui);
  dlg.show();
  if (!QTest::qWaitForWindowExposed(&dlg)) return 1;
  typeInto(dlg, ids::Primer1, kLambdaPrimer1);
  typeInto(dlg, ids::Primer2, kLambdaPrimer2);
  ui.openManyAnswers.push_back({QString::fromLocal8Bit(argv[1])});
  click(dlg, ids::AddTemplate);
  ui.saveAnswers.push_back(QString::fromLocal8Bit(argv[2]));
  click(dlg, ids::ResultDataBrowse);

  QElapsedTimer pressed, run;
  double late = 0;
  if (stopAfter >= 0)
    QTimer::singleShot(stopAfter, &dlg, [&] {
      late = run.nsecsElapsed() / 1e6 - stopAfter;  // how long the press waited for the run
      click(dlg, ids::StartPcr);
      pressed.start();
    });
  run.start();
  click(dlg, ids::StartPcr);
  const double total = run.nsecsElapsed() / 1e6;
  if (pressed.isValid())
    std::printf("press reached the dialog %.1f ms late; run ended %.1f ms after it (run %.1f ms)\n",
                late, pressed.nsecsElapsed() / 1e6, total);
  else
    std::printf("run took %.1f ms\n", total);
  for (const QString& m : ui.messages) std::fprintf(stderr, "message: %s\n", qPrintable(m));
  return ui.messages.isEmpty() ? 0 : 1;
}
