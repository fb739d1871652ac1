// Keys as a user types them: through the window system into the window, so
// that they reach whatever has the focus (or an open menu) and the shortcut
// map sees them first.
#pragma once

#include <QApplication>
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

}  // namespace menukeys
