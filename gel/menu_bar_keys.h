// The menu bar of the desktop programs' windows driven from the keyboard the
// way the dialogs' own platform does it: F10 gives the menu bar the keyboard
// (as Alt pressed and released alone does), and while the bar holds the
// keyboard, after F10, Alt or a menu closed with Escape, its current title
// shows highlighted, so that the user sees where the next Escape goes.
#pragma once

#include <QApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QProxyStyle>
#include <QShortcut>
#include <QStyleFactory>
#include <QStyleOptionMenuItem>

namespace menubarkeys {

// The application's style, except that the title the menu bar holds the
// keyboard on is drawn as the title of an open menu is. Styles such as
// Fusion mark that title only while its menu is open, so after Escape the
// bar keeps the keyboard with nothing to show it.
class KeyboardTitleStyle : public QProxyStyle {
 public:
  KeyboardTitleStyle() : QProxyStyle(QStyleFactory::create(QApplication::style()->name())) {}

  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override {
    const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
    // The bar has the focus exactly while it holds the keyboard.
    if (element == CE_MenuBarItem && item && widget && widget->hasFocus() &&
        (item->state & State_Selected) && !(item->state & State_Sunken)) {
      QStyleOptionMenuItem lit = *item;
      lit.state |= State_Sunken;
      QProxyStyle::drawControl(element, &lit, painter, widget);
      return;
    }
    QProxyStyle::drawControl(element, option, painter, widget);
  }
};

// Gives the bar the keyboard with its first title current, or takes it
// back. The bar has no call for that: it gets there the way a user gets it
// there, its first menu opened and, once the window system has taken the
// menu, closed with Escape; it leaves by Escape.
inline void toggleKeyboard(QMenuBar* bar) {
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  if (bar->hasFocus()) {
    QApplication::sendEvent(bar, &escape);
    return;
  }
  for (QAction* title : bar->actions()) {
    if (!title->isVisible() || !title->isEnabled() || !title->menu()) continue;
    bar->setActiveAction(title);
    QPointer<QMenu> menu = title->menu();
    // Closed before the window system had the menu, it would hand the
    // keyboard to no window at all.
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    if (menu && menu->isVisible()) QApplication::sendEvent(menu, &escape);
    return;
  }
}

// Sets up bar, a menu bar of a top-level window: the highlighted title and
// F10. The style belongs to the bar's window.
inline void attach(QMenuBar* bar) {
  QWidget* window = bar->window();
  auto* style = new KeyboardTitleStyle;
  style->setParent(window);
  bar->setStyle(style);
  auto* f10 = new QShortcut(QKeySequence(Qt::Key_F10), window);
  f10->setContext(Qt::WindowShortcut);
  QObject::connect(f10, &QShortcut::activated, bar, [b = QPointer<QMenuBar>(bar)] {
    if (b && b->isVisible()) toggleKeyboard(b);
  });
}

}  // namespace menubarkeys
