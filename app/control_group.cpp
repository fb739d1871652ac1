/*
 * Filters the key presses of its members and turns arrow keys into focus moves along the list,
 * consuming them so that the control itself does not act on them.
 */
#include "app/control_group.h"

#include <QKeyEvent>
#include <QRadioButton>
#include <QWidget>

ControlGroup::ControlGroup(const QList<QWidget*>& members, QObject* parent) : QObject(parent) {
  for (QWidget* w : members) {
    members_ << w;
    w->installEventFilter(this);
  }
}

bool ControlGroup::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  // Arrows on the numeric pad carry KeypadModifier, so it is masked out; with Shift, Ctrl or Alt
  // the press goes on to the control.
  if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
  int step = 0;
  switch (key->key()) {
    case Qt::Key_Down:
    case Qt::Key_Right:
      step = 1;
      break;
    case Qt::Key_Up:
    case Qt::Key_Left:
      step = -1;
      break;
    default:
      return false;
  }
  const int n = static_cast<int>(members_.size());
  int at = -1;
  for (int i = 0; i < n; ++i)
    if (members_[i] == watched) at = i;
  if (at < 0) return false;
  for (int k = 1; k < n; ++k) {
    // Adding n keeps the index from going negative: n = 3, at = 0, step = -1, k = 1 gives (-1 + 3)
    // % 3 = 2.
    QWidget* next = members_[((at + step * k) % n + n) % n];
    if (!next || !next->isEnabled() || !next->isVisible()) continue;
    next->setFocus(step > 0 ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    if (auto* radio = qobject_cast<QRadioButton*>(next); radio && !radio->isChecked()) radio->click();
    return true;
  }
  return true;  // no other control to go to: the focus stays
}
