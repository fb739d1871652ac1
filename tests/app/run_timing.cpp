// Times runs of the main dialog for the notes on event slicing:
//   tavo-run-timing OUTPUT TEMPLATE...             a whole run, as "Start PCR" does it
//   tavo-run-timing --stop MS OUTPUT TEMPLATE...   press "Stop PCR" after MS ms and
//                                                  report how long the run took to end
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

namespace {

// The dialog, with the time the run spends in each kind of dialog operation.
class TimedDlg : public CPcrDlg {
 public:
  using CPcrDlg::CPcrDlg;
  double logMs = 0, barsMs = 0, eventsMs = 0;
  long events = 0;

  void setLog(const std::string& text) override { timed(logMs, [&] { CPcrDlg::setLog(text); }); }
  void setTemplateBar(int p) override { timed(barsMs, [&] { CPcrDlg::setTemplateBar(p); }); }
  void setTotalBar(int p) override { timed(barsMs, [&] { CPcrDlg::setTotalBar(p); }); }
  void processPendingEvent() override {
    ++events;
    timed(eventsMs, [&] { CPcrDlg::processPendingEvent(); });
  }

 private:
  template <class F>
  void timed(double& sum, F f) {
    QElapsedTimer t;
    t.start();
    f();
    sum += t.nsecsElapsed() / 1e6;
  }
};

}  // namespace

int main(int argc, char** argv) {
  CPcrApp app(argc, argv);
  int arg = 1, stopAfter = -1;
  if (argc > 2 && std::strcmp(argv[1], "--stop") == 0) {
    stopAfter = std::atoi(argv[2]);
    arg = 3;
  }
  if (argc - arg < 2) {
    std::fprintf(stderr, "usage: tavo-run-timing [--stop MS] OUTPUT TEMPLATE...\n");
    return 2;
  }
  const QString output = QString::fromLocal8Bit(argv[arg]);
  QStringList templates;
  for (int i = arg + 1; i < argc; ++i) templates << QString::fromLocal8Bit(argv[i]);
  FakeUi ui;
  TimedDlg dlg(&ui);
  dlg.show();
  if (!QTest::qWaitForWindowExposed(&dlg)) return 1;
  typeInto(dlg, ids::Primer1, kLambdaPrimer1);
  typeInto(dlg, ids::Primer2, kLambdaPrimer2);
  ui.openManyAnswers.push_back(templates);
  click(dlg, ids::AddTemplate);
  ui.saveAnswers.push_back(output);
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
    std::printf("run took %.1f ms: log %.1f ms, bars %.1f ms, %ld event calls %.1f ms\n", total,
                dlg.logMs, dlg.barsMs, dlg.events, dlg.eventsMs);
  for (const QString& m : ui.messages) std::fprintf(stderr, "message: %s\n", qPrintable(m));
  return ui.messages.isEmpty() ? 0 : 1;
}
