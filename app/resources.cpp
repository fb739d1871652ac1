/*
 * Loads the icon and logo from images compiled into the program under :/tavo.
 */
#include "app/resources.h"

QIcon applicationIcon() {
  QIcon icon;
  for (int size : {16, 24, 32, 48})
    icon.addFile(QStringLiteral(":/tavo/tavo-%1.png").arg(size), QSize(size, size));
  return icon;
}

QPixmap logoPixmap() { return QPixmap(QStringLiteral(":/tavo/tavo-logo.png")); }
