// Where a secondary window (the gel window, the manual) opens next to the
// main dialog.
#pragma once

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

// What of the main window a window placed over it should leave in view, in
// screen coordinates: first what the user watches during a run (the log,
// the progress bars, the run button), then the other push buttons.
struct KeepInView {
  QList<QRect> watched;
  QList<QRect> buttons;
};

// The top left corner of a window frame of size `frame` placed for a main
// window whose frame is `main`, inside `area` (the screen's available
// geometry): beside the main window where the area has room for it (right,
// then left), below it where not (then above); otherwise over the main
// window where it covers the fewest of the watched rectangles, then of the
// buttons, then the least of the main window, then lies nearest to its
// right side. A frame larger than the area goes to the area's top left.
QPoint placeBeside(const QRect& area, const QRect& main, const QSize& frame, const KeepInView& keep);

// The frame rectangle of such a window that may be made as narrow as
// `narrowest` (its width when it may not): placed by placeBeside, except
// that where it has no room beside the main window at its width, but has at
// `narrowest` or more, it is narrowed to the wider room beside the main
// window rather than laid over it.
QRect placeFrame(const QRect& area, const QRect& main, const QSize& frame, int narrowest,
                 const KeepInView& keep);

// Marks a control of a main window as one the user watches (see KeepInView).
void markWatched(QWidget* control);
// The watched controls and the other visible push buttons of `main`.
KeepInView keepInViewOf(QWidget* main);

// Moves `window` (not yet shown, or shown) to its place beside `main`. A
// window the user may resize that has no room beside the main window at
// its size, but has at half its width or more, is made narrower to fit
// there rather than laid over the main window. The frame of a window not
// yet shown is taken to be as thick as main's.
void placeBesideMain(QWidget* window, QWidget* main);
