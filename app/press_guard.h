// Keeps presses of a button that were meant for a run that has ended from
// acting on the idle dialog: the start button turns into "Stop PCR" during a
// run, and a double-click on it, or a press queued while the run was ending,
// would otherwise start the next run.
#pragma once

#include <QObject>

class QAbstractButton;

class PressGuard : public QObject {
 public:
  // Watches button; the guard is a child of it.
  explicit PressGuard(QAbstractButton* button);

  // Called when a run has ended: the button's input that is pending now was
  // given before the end and is dropped, and a press under way (taken while
  // the run was still active) ends without a click.
  void dropPending();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QAbstractButton* button_;
  bool dropping_ = false;      // inside dropPending
  bool dropRelease_ = false;   // the release of a press begun before the end
};
