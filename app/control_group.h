// Controls that the arrow keys move between, as the dialog manager of the
// platform the dialogs were laid out for moves within a group of controls.
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

class QWidget;

// Down and Right move the focus to the group's next enabled control, Up and
// Left to the previous one, round the group's ends. A radio button reached
// so is chosen (clicked, as a click of the mouse would); a check box or a
// push button only gets the focus. Tab and Shift+Tab are left to the
// dialog's tab order.
class ControlGroup : public QObject {
 public:
  ControlGroup(const QList<QWidget*>& members, QObject* parent);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QList<QPointer<QWidget>> members_;
};
