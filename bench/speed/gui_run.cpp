// Times the desktop program's run: the main dialog (offscreen), its fields
// filled as a user would, the start button clicked; and, in the same
// process, the same run as the command line makes it on one thread (the
// driver streaming, then the result file), the two in alternating pairs.
// Prints the medians in ms.
//   gui_run PRIMER1 PRIMER2 TEMPLATE RESULT RUNS
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "app/control_ids.h"
#include "app/pcr_dlg.h"
#include "app/ui_seam.h"
#include "output/result_writer.h"
#include "pipeline/batch_run.h"
#include "pipeline/run_procedure.h"

namespace {

class ScriptedUi : public UiSeam {
 public:
  QString templatePath, resultPath;
  QStringList chooseOpenFiles(QWidget*, const QString&) override { return {templatePath}; }
  QString chooseOpenFile(QWidget*, const QString&) override { return templatePath; }
  QString chooseSaveFile(QWidget*, const QString&) override { return resultPath; }
  void showMessage(QWidget*, const QString& text) override {
    std::fprintf(stderr, "gui_run: message: %s\n", text.toUtf8().constData());
  }
};

// The run as the command line makes it on one thread: the driver streaming
// the template, then the result file.
bool commandLineRun(const RunSettings& s) {
  const std::vector<PrimerPair> pairs = {{"pair", s.primer1, s.primer2, s.minProduct, s.maxProduct}};
  BatchOptions options;
  options.threads = 1;
  BatchResult batch;
  std::string error;
  if (runBatch(s, pairs, options, batch, error) != BatchOutcome::Done ||
      !writeResultFile(s.resultDataPath, batch.result(0), nullptr, error)) {
    std::fprintf(stderr, "gui_run: %s\n", error.c_str());
    return false;
  }
  return true;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: gui_run PRIMER1 PRIMER2 TEMPLATE RESULT RUNS\n");
    return 2;
  }
  QApplication app(argc, argv);
  ScriptedUi ui;
  ui.templatePath = QString::fromLocal8Bit(argv[3]);
  ui.resultPath = QString::fromLocal8Bit(argv[4]);
  CPcrDlg dlg(&ui);
  dlg.show();
  app.processEvents();
  dlg.controlAs<QLineEdit>(ids::Primer1)->setText(QString::fromLatin1(argv[1]));
  dlg.controlAs<QLineEdit>(ids::Primer2)->setText(QString::fromLatin1(argv[2]));
  dlg.controlAs<QPushButton>(ids::AddTemplate)->click();
  dlg.controlAs<QPushButton>(ids::ResultDataBrowse)->click();
  app.processEvents();
  const int runs = std::max(1, std::atoi(argv[5]));
  using Clock = std::chrono::steady_clock;
  std::vector<double> gui, plain;
  auto dialogRun = [&] {
    const auto t0 = Clock::now();
    dlg.controlAs<QPushButton>(ids::StartPcr)->click();
    // The run is synchronous inside the click; should it ever be posted,
    // wait for it to end.
    bool began = runActive();
    while (runActive()) app.processEvents();
    gui.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    if (began) std::fprintf(stderr, "gui_run: the run went on after the click returned\n");
    app.processEvents();
  };
  auto plainRun = [&] {
    const auto t0 = Clock::now();
    // The settings as the dialog's first run read them from its fields.
    if (!commandLineRun(dlg.settings())) return false;
    plain.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    return true;
  };
  // In alternating pairs, so that the machine's drift falls on both alike.
  for (int r = 0; r < runs; ++r) {
    if (r % 2 == 0) {
      dialogRun();
      if (!plainRun()) return 1;
    } else {
      if (!plainRun()) return 1;
      dialogRun();
    }
  }
  for (std::size_t r = 0; r < gui.size() && r < plain.size(); ++r)
    std::fprintf(stderr, "pair %zu: gui_ms %.2f plain_ms %.2f\n", r, gui[r], plain[r]);
  std::printf("gui_ms %.2f plain_ms %.2f\n", median(gui), median(plain));
  return 0;
}
