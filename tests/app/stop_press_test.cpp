// Presses of "Stop PCR" that reach the dialog after the run has ended: the
// second click of a double-click, a click queued while the run was ending and
// a press begun during the run do not start a new run; a deliberate press
// afterwards does. The clicks go in through the window system or the event
// queue, as a user's do.
#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QPointingDevice>
#include <QWindow>

#include "fake_ui.h"

namespace {

// Calls its action once, when the watched control becomes enabled.
class EnabledWatch : public QObject {
 public:
  EnabledWatch(std::function<void()> action, QWidget* control)
      : QObject(control), action_(std::move(action)), control_(control) {}
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::EnabledChange && control_->isEnabled() && action_) {
      auto action = std::move(action_);
      action_ = nullptr;
      action();
      deleteLater();
    }
    return false;
  }

 private:
  std::function<void()> action_;
  QWidget* control_;
};

class StopPressTest : public DialogFixture {
 protected:
  void SetUp() override {
    DialogFixture::SetUp();
    out = tmp.filePath("result.txt");
    typeInto(*dlg, ids::Primer1, kLambdaPrimer1);
    typeInto(*dlg, ids::Primer2, kLambdaPrimer2);
    ui.openManyAnswers.push_back({writeBigTemplate(tmp.filePath("big.fa"))});
    click(*dlg, ids::AddTemplate);
    ui.saveAnswers.push_back(out);
    click(*dlg, ids::ResultDataBrowse);
  }

  QPushButton* button() { return dlg->controlAs<QPushButton>(ids::StartPcr); }
  QWindow* window() { return dlg->windowHandle(); }
  QPoint onButton() { return button()->mapTo(dlg.get(), button()->rect().center()); }

  // A click through the window system, as the mouse gives it.
  void clickButton() { QTest::mouseClick(window(), Qt::LeftButton, {}, onButton()); }
  // The click that stops the run, inside the run's event processing (the
  // run itself runs inside the click that started it, so this one goes to
  // the button directly).
  void stopClick() { QTest::mouseClick(button(), Qt::LeftButton); }
  // A press or release put in the event queue, delivered whenever the
  // dialog next takes its events.
  void queue(QEvent::Type type) {
    const QPointF local = button()->rect().center();
    auto* e = new QMouseEvent(type, local, button()->mapToGlobal(local), Qt::LeftButton,
                              type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                              Qt::NoModifier, QPointingDevice::primaryPointingDevice());
    QCoreApplication::postEvent(button(), e);
  }

  // Starts a run by a click and stops it inside its first search with
  // `stop`; returns when the run has ended.
  void runAndStop(const std::function<void()>& stop) {
    bool stopped = false;
    duringFirstSearch(*dlg, [&] {
      stop();
      stopped = StopFlag == 1;
    });
    clickButton();
    ASSERT_TRUE(stopped) << "the run ended before the stop";
    ASSERT_FALSE(runActive());
  }

  // Calls action once, when the run unlocks the dialog at its end; the run
  // lets no event through after that.
  void atRunEnd(std::function<void()> action) {
    auto* exit = dlg->control(ids::Exit);
    auto* watch = new EnabledWatch(std::move(action), exit);
    exit->installEventFilter(watch);
  }

  void expectIdleWithoutResult() {
    EXPECT_FALSE(runActive());
    EXPECT_EQ(StopFlag, 1);
    EXPECT_EQ(button()->text(), "Start PCR");
    EXPECT_FALSE(button()->isDown());
    EXPECT_FALSE(QFile::exists(out)) << "a second run was started";
  }

  QString out;
};

TEST_F(StopPressTest, SecondClickOfADoubleClickAfterTheRunEndedIsDropped) {
  runAndStop([&] { stopClick(); });
  // The second press of the double-click comes when the run is over
  // already; the button receives it as Qt delivers it, a double-click event
  // and a release.
  QTest::mouseDClick(button(), Qt::LeftButton);
  QTest::mouseRelease(button(), Qt::LeftButton);
  QCoreApplication::processEvents();
  expectIdleWithoutResult();
}

TEST_F(StopPressTest, InputQueuedWhileTheRunEndedIsDropped) {
  struct Case {
    const char* name;
    std::function<void()> stop;     // inside the run
    std::function<void()> atTheEnd;  // as the run ends, after its last event point
  };
  auto queueSpace = [&] {
    for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease})
      QCoreApplication::postEvent(button(), new QKeyEvent(type, Qt::Key_Space, {}, " "));
  };
  const Case cases[] = {
      {"second click queued", [&] { stopClick(); },
       [&] {
         queue(QEvent::MouseButtonPress);
         queue(QEvent::MouseButtonRelease);
       }},
      {"second press taken during the run, its release queued",
       [&] {
         stopClick();
         QTest::mousePress(button(), Qt::LeftButton);
       },
       [&] { queue(QEvent::MouseButtonRelease); }},
      {"stopped by the space bar, a second one queued",
       [&] {
         button()->setFocus();
         QTest::keyClick(button(), Qt::Key_Space);
       },
       queueSpace},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    atRunEnd(c.atTheEnd);
    runAndStop(c.stop);
    QCoreApplication::processEvents();
    expectIdleWithoutResult();
  }
}

TEST_F(StopPressTest, ADeliberatePressAfterTheRunEndedStartsOne) {
  runAndStop([&] { stopClick(); });
  QCoreApplication::processEvents();
  expectIdleWithoutResult();
  clickButton();  // well after the double-click time
  EXPECT_TRUE(QFile::exists(out));
  EXPECT_TRUE(ui.messages.isEmpty()) << ui.messages.join('\n').toStdString();
}

}  // namespace
