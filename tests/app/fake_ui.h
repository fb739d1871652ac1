// Answers the dialog's choosers and records its message boxes.
#pragma once

#include <gtest/gtest.h>

#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <deque>
#include <functional>
#include <memory>
#include <random>

#include "app/control_ids.h"
#include "app/pcr_dlg.h"
#include "app/ui_seam.h"
#include "pipeline/run_procedure.h"

struct ChooserCall {
  QString kind;  // "open-many", "open", "save"
  QString filter;
};

class FakeUi : public UiSeam {
 public:
  std::deque<QStringList> openManyAnswers;
  std::deque<QString> openAnswers;
  std::deque<QString> saveAnswers;
  std::vector<ChooserCall> calls;
  QStringList messages;
  // Called inside the message box, as a user would act while it is open.
  std::function<void(const QString&)> onMessage;

  QStringList chooseOpenFiles(QWidget*, const QString& filter) override {
    calls.push_back({"open-many", filter});
    if (openManyAnswers.empty()) return {};
    QStringList a = openManyAnswers.front();
    openManyAnswers.pop_front();
    return a;
  }
  QString chooseOpenFile(QWidget*, const QString& filter) override {
    calls.push_back({"open", filter});
    if (openAnswers.empty()) return {};
    QString a = openAnswers.front();
    openAnswers.pop_front();
    return a;
  }
  QString chooseSaveFile(QWidget*, const QString& filter) override {
    calls.push_back({"save", filter});
    if (saveAnswers.empty()) return {};
    QString a = saveAnswers.front();
    saveAnswers.pop_front();
    return a;
  }
  void showMessage(QWidget*, const QString& text) override {
    messages << text;
    if (onMessage) onMessage(text);
  }
};

// Types into a box as a user would: select everything, then type over it.
inline void typeInto(CPcrDlg& dlg, int id, const QString& text) {
  auto* e = dlg.controlAs<QLineEdit>(id);
  e->setFocus();
  e->selectAll();
  if (text.isEmpty())
    QTest::keyClick(e, Qt::Key_Delete);
  else
    QTest::keyClicks(e, text);
}

inline void click(CPcrDlg& dlg, int id) {
  QTest::mouseClick(dlg.control(id), Qt::LeftButton);
}

inline QString textOf(CPcrDlg& dlg, int id) { return dlg.controlAs<QLineEdit>(id)->text(); }

inline QByteArray readAll(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

inline QString exampleFile(const char* name) {
  return QStringLiteral(TAVO_TEST_DATA_DIR "/") + QString::fromLatin1(name);
}

inline const char* kLambdaPrimer1 = "GATGAGTTCGTGTCCGTACAACTGG";
inline const char* kLambdaPrimer2 = "GGTTATCGAAATCAGCCACAGCGCC";

// The dialog letting events through at every point of the engine's loops
// rather than once per 20 ms, so that a test sees events from inside a
// search however fast the search is.
class EveryEventDlg : public CPcrDlg {
 public:
  using CPcrDlg::CPcrDlg;
  int eventSliceMilliseconds() const override { return 0; }
};

// Calls action once, at an event the run lets through from inside a search:
// the log shows a step begun and not yet done at a second event in a row
// (the first event after a step's text is let through before its search).
inline void duringFirstSearch(CPcrDlg& dlg, std::function<void()> action) {
  auto* timer = new QTimer(&dlg);
  timer->setInterval(0);
  auto seen = std::make_shared<QString>();
  QObject::connect(timer, &QTimer::timeout, &dlg, [timer, seen, &dlg, action] {
    const QString log = dlg.controlAs<QPlainTextEdit>(ids::Log)->toPlainText();
    if (!runActive() || !log.endsWith(QLatin1Char('\t'))) {
      seen->clear();
      return;
    }
    if (*seen != log) {
      *seen = log;
      return;
    }
    timer->stop();
    timer->deleteLater();
    action();
  });
  timer->start();
}

// Random bases: a template whose searches take a while.
inline QString writeBigTemplate(const QString& path, int bases = 1'000'000) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly)) return {};
  std::mt19937 rng(11);
  QByteArray seq(bases, 'A');
  for (char& c : seq) c = "ACGT"[rng() & 3];
  f.write(">random\n");
  f.write(seq);
  f.write("\n");
  return path;
}

// A dialog with a fake seam, shown (so focus and painting are real), and the
// process-wide stop flag at its idle value.
class DialogFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    StopFlag = 1;
    dlg = std::make_unique<EveryEventDlg>(&ui);
    dlg->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
    dlg->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dlg.get()));
  }
  void TearDown() override {
    dlg.reset();
    StopFlag = 1;
  }

  FakeUi ui;
  std::unique_ptr<CPcrDlg> dlg;
  QTemporaryDir tmp;
};
