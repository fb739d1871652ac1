// Where a secondary window opens next to the main dialog.
#pragma once

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

// The top left corner of a window frame of size `frame` placed for a main
// window whose frame is `main`, inside `area` (the screen's available
// geometry): beside the main window where the area has room for it (right,
// left, below, above, in that order of preference); otherwise where it
// covers the fewest of the rectangles in `keepVisible` (the main window's
// buttons), then the least of the main window, then lies nearest to its
// right side. A frame larger than the area goes to the area's top left.
QPoint placeBeside(const QRect& area, const QRect& main, const QSize& frame,
                   const QList<QRect>& keepVisible);

// Moves `window` (not yet shown, or shown) to its place beside `main`,
// keeping the main window's push buttons visible where it must overlap.
// The frame of a window not yet shown is taken to be as thick as main's.
void placeBesideMain(QWidget* window, QWidget* main);
