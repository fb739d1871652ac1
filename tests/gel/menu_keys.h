// Keys as a user types them: through the window system into the window, so
// that they reach whatever has the focus (or an open menu) and the shortcut
// map sees them first.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMenuBar>
#include <vector>
#include <QKeySequence>
#include <QMenu>
#include <QString>
#include <QTest>
#include <QWidget>
#include <QWindow>

namespace menukeys {

// One step: a key with its modifiers; Alt alone is {Qt::Key_Alt, Qt::AltModifier}.
struct Key {
  Qt::Key key;
  Qt::KeyboardModifiers modifiers = Qt::NoModifier;
};

inline void type(QWidget& window, const Key& k) {
  QWindow* target = window.windowHandle();
  if (QWidget* popup = QApplication::activePopupWidget()) target = popup->windowHandle();
  QTest::keyClick(target, k.key, k.modifiers);
  QApplication::processEvents();
}

inline void type(QWidget& window, std::initializer_list<Key> keys) {
  for (const Key& k : keys) type(window, k);
}

inline void closeMenus() {
  while (QWidget* popup = QApplication::activePopupWidget()) popup->close();
}

// A title of the bar as it is drawn now.
inline QImage titleImage(QMenuBar* bar, QAction* title) {
  return bar->grab(bar->actionGeometry(title)).toImage().convertToFormat(QImage::Format_RGB32);
}

// The keyboard's ways with a window's menu bar, as on the platform the
// dialogs were laid out for: a menu closed with Escape leaves the bar
// holding the keyboard with that menu's title highlighted, the next Escape
// leaves the bar, F10 takes the bar (first title highlighted) and gives it
// back, Down opens the highlighted title's menu, and the Escape after the
// bar has let go closes the window. `second` is the mnemonic of the bar's
// second menu.
inline void walkMenuBar(QWidget& window, QMenuBar* bar, Qt::Key second) {
  const QList<QAction*> titles = bar->actions();
  ASSERT_GE(titles.size(), 2);
  std::vector<QImage> idle;
  for (QAction* t : titles) idle.push_back(titleImage(bar, t));
  // lit: the index of the title that shows the keyboard, -1 for none.
  auto expectBar = [&](int lit, const char* when) {
    SCOPED_TRACE(when);
    ASSERT_EQ(QApplication::activePopupWidget(), nullptr);
    EXPECT_EQ(bar->hasFocus(), lit >= 0);
    for (int i = 0; i < titles.size(); ++i)
      EXPECT_EQ(titleImage(bar, titles[i]) == idle[i], i != lit) << titles[i]->text().toStdString();
  };
  auto expectOpen = [&](int index, const char* when) {
    SCOPED_TRACE(when);
    EXPECT_EQ(QApplication::activePopupWidget(), titles[index]->menu());
  };

  type(window, Key{second, Qt::AltModifier});
  expectOpen(1, "Alt and the second menu's mnemonic");
  type(window, Key{Qt::Key_Escape});
  expectBar(1, "the menu closed with Escape");
  type(window, Key{Qt::Key_Escape});
  expectBar(-1, "the second Escape");
  EXPECT_TRUE(window.isVisible());

  type(window, Key{Qt::Key_F10});
  expectBar(0, "F10");
  type(window, Key{Qt::Key_Down});
  expectOpen(0, "Down on the first title");
  type(window, Key{Qt::Key_Escape});
  expectBar(0, "its menu closed with Escape");
  type(window, Key{Qt::Key_F10});
  expectBar(-1, "F10 again");
  EXPECT_TRUE(window.isVisible());

  type(window, Key{Qt::Key_Escape});
  EXPECT_FALSE(window.isVisible());
  closeMenus();
}

}  // namespace menukeys
