/*
 * Filters the button's mouse and key events so that input queued before a run ended cannot click
 * it afterwards. dropPending sets dropping_, pumps the event queue through eventFilter, which
 * swallows presses and releases meanwhile, then clears it. A button held down across that moment
 * is covered by dropRelease_, which stays set until its release arrives.
 */
#include "app/press_guard.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>

namespace {

bool clickKey(const QEvent* event) {
  const int key = static_cast<const QKeyEvent*>(event)->key();
  return key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter ||
         key == Qt::Key_Select;
}

}  // namespace

PressGuard::PressGuard(QAbstractButton* button) : QObject(button), button_(button) {
  button_->installEventFilter(this);
}

void PressGuard::dropPending() {
  // setDown(false) raises the button without emitting a click; its release, possibly still to
  // come, must then be swallowed too.
  if (button_->isDown()) {
    button_->setDown(false);
    dropRelease_ = true;
  }
  dropping_ = true;
  QCoreApplication::processEvents();
  dropping_ = false;
}

bool PressGuard::eventFilter(QObject* watched, QEvent* event) {
  if (watched != button_) return false;
  switch (event->type()) {
    case QEvent::MouseButtonDblClick:
      // The second press of a double-click is not a press of its own: the
      // first one has started or stopped the run already.
      return true;
    case QEvent::MouseButtonPress:
      return dropping_;
    case QEvent::MouseButtonRelease:
      if (dropping_ || dropRelease_) {
        dropRelease_ = false;
        button_->setDown(false);
        return true;
      }
      return false;
    case QEvent::KeyPress:
      return dropping_ && clickKey(event);
    case QEvent::KeyRelease:
      if (clickKey(event) && (dropping_ || dropRelease_)) {
        dropRelease_ = false;
        button_->setDown(false);
        return true;
      }
      return false;
    default:
      return false;
  }
}
