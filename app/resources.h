// The program's images: the application icon and the logo.
#pragma once

#include <QIcon>
#include <QPixmap>

// Two interlaced ribbons, red and green, at 16, 24, 32 and 48 pixels.
QIcon applicationIcon();
// "TAVO 3.0" in dark red bold, 146 x 30 pixels.
QPixmap logoPixmap();
