/*
 * Works out where a secondary window's frame goes on the screen that shows the main window, then
 * moves it there. placeBesideMain collects the geometry and hands it to placeFrame, which decides
 * whether to narrow the frame and leaves the position to placeBeside. The calculations use whole
 * frames in screen coordinates, title bar and edges included, and only the final resize converts
 * back to a size without the frame. Controls have to be marked with markWatched beforehand for
 * keepInViewOf to rank them above ordinary buttons.
 */
#include "app/window_placement.h"

#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QWidget>
#include <algorithm>
#include <array>
#include <limits>
#include <tuple>

namespace {

constexpr int kGap = 8;   // between the two frames when side by side
constexpr int kStep = 8;  // the grid of positions tried where they must overlap
constexpr char kWatched[] = "tavoWatched";

long long overlapArea(const QRect& a, const QRect& b) {
  const QRect i = a.intersected(b);
  // Widened before the multiplication, so the product is not computed in int.
  return i.isEmpty() ? 0 : static_cast<long long>(i.width()) * i.height();
}

// Positions from lo to hi: a grid, both ends, and `edges` (where the window
// just clears a rectangle to keep in view) that lie in between.
QList<int> positions(int lo, int hi, QList<int> edges) {
  // Stops short of hi, which is added separately so that the far end is tried even off the grid: 0
  // to 20 gives 0, 8, 16, 20.
  for (int v = lo; v < hi; v += kStep) edges << v;
  edges << hi;
  // An edge outside the range would put the frame partly outside the area.
  edges.erase(std::remove_if(edges.begin(), edges.end(), [&](int v) { return v < lo || v > hi; }),
              edges.end());
  // unique drops only adjacent duplicates, so the sort has to come first.
  std::sort(edges.begin(), edges.end());
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  return edges;
}

// The four places beside the main window, in order of preference.
std::array<QPoint, 4> besidePlaces(const QRect& area, const QRect& main, const QSize& frame) {
  // QRect::right() is left + width - 1, hence the + 1: in an area 0 to 1919, a frame 600 wide can
  // start at 1320 at most.
  const int maxX = area.right() + 1 - frame.width();
  const int maxY = area.bottom() + 1 - frame.height();
  // The inner max keeps clamp's bounds in order when the frame is taller than the area; placeFrame
  // calls this before any size check.
  const int alignedY = std::clamp(main.top(), area.top(), std::max(area.top(), maxY));
  const int alignedX = std::clamp(main.left(), area.left(), std::max(area.left(), maxX));
  return {QPoint(main.right() + 1 + kGap, alignedY), QPoint(main.left() - kGap - frame.width(), alignedY),
          QPoint(alignedX, main.bottom() + 1 + kGap), QPoint(alignedX, main.top() - kGap - frame.height())};
}

}  // namespace

QPoint placeBeside(const QRect& area, const QRect& main, const QSize& frame, const KeepInView& keep) {
  // Past this line maxX and maxY are not below the area's left and top, which the clamp for ideal
  // needs.
  if (frame.width() > area.width() || frame.height() > area.height()) return area.topLeft();
  const int maxX = area.right() + 1 - frame.width();
  const int maxY = area.bottom() + 1 - frame.height();
  const auto beside = besidePlaces(area, main, frame);
  for (const QPoint& p : beside)
    if (area.contains(QRect(p, frame))) return p;

  // No room beside it: an overlap that leaves what the user watches in
  // view, then the buttons, or as much of them as it can.
  const QPoint ideal(std::clamp(beside[0].x(), area.left(), maxX), beside[0].y());
  auto covers = [](const QRect& r, const QList<QRect>& rects) {
    return std::count_if(rects.begin(), rects.end(), [&](const QRect& b) { return r.intersects(b); });
  };
  // Tuples compare from the left, so covering one watched control fewer outweighs any number of
  // buttons, and distance only breaks ties.
  auto cost = [&](const QPoint& p) {
    const QRect r(p, frame);
    const QPoint d = p - ideal;
    return std::tuple(covers(r, keep.watched), covers(r, keep.buttons), overlapArea(r, main),
                      static_cast<long long>(d.x()) * d.x() + static_cast<long long>(d.y()) * d.y());
  };
  QList<int> xEdges, yEdges;
  for (const QList<QRect>* rects : {&keep.watched, &keep.buttons})
    for (const QRect& b : *rects) {
      // Left edges at which the frame just clears b on either side: for b from 100 to 179 and a
      // frame 300 wide, 180 and -200. positions drops those out of range.
      xEdges << b.right() + 1 << b.left() - frame.width();
      yEdges << b.bottom() + 1 << b.top() - frame.height();
    }
  QPoint best = ideal;
  auto bestCost = cost(best);
  for (int y : positions(area.top(), maxY, yEdges))
    for (int x : positions(area.left(), maxX, xEdges)) {
      const auto c = cost({x, y});
      // Strictly less, so on equal cost the ideal place or the one found earlier stays.
      if (c < bestCost) {
        bestCost = c;
        best = {x, y};
      }
    }
  return best;
}

QRect placeFrame(const QRect& area, const QRect& main, const QSize& frame, int narrowest,
                 const KeepInView& keep) {
  const auto places = besidePlaces(area, main, frame);
  const bool fits = std::any_of(places.begin(), places.end(),
                                [&](const QPoint& p) { return area.contains(QRect(p, frame)); });
  // The wider free strip beside main, less the gap. With the area 0 to 1919 and main 400 to 1299,
  // the right has 620 and the left 400, so room is 612; a frame that wide starts at 1308 and ends
  // at 1919.
  const int room = std::max(area.right() - main.right(), main.left() - area.left()) - kGap;
  // Narrowing cannot help a frame that is too tall, and room < frame.width() keeps this from
  // widening one.
  if (!fits && frame.height() <= area.height() && room < frame.width() && room >= narrowest) {
    const QSize narrowed(room, frame.height());
    return QRect(placeBeside(area, main, narrowed, keep), narrowed);
  }
  return QRect(placeBeside(area, main, frame, keep), frame);
}

void markWatched(QWidget* control) { control->setProperty(kWatched, true); }

KeepInView keepInViewOf(QWidget* main) {
  KeepInView keep;
  // A child's own geometry is relative to its parent, so it is mapped to the screen coordinates
  // the placement uses.
  auto global = [](QWidget* w) { return QRect(w->mapToGlobal(QPoint(0, 0)), w->size()); };
  for (QWidget* w : main->findChildren<QWidget*>()) {
    if (!w->isVisible()) continue;
    // Tested before the button type, so a marked push button is listed once, as watched.
    if (w->property(kWatched).toBool())
      keep.watched << global(w);
    else if (qobject_cast<QPushButton*>(w))
      keep.buttons << global(w);
  }
  return keep;
}

void placeBesideMain(QWidget* window, QWidget* main) {
  QScreen* screen = main->screen() ? main->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  const QRect mainFrame = main->frameGeometry();
  const QRect mainInner = main->geometry();
  QMargins frameMargins(mainInner.left() - mainFrame.left(), mainInner.top() - mainFrame.top(),
                        mainFrame.right() - mainInner.right(), mainFrame.bottom() - mainInner.bottom());
  // A window manager that has not told its frame yet: a title bar and thin
  // edges, rather than none (the window would reach past the screen's edge).
  if (frameMargins.isNull() && QGuiApplication::platformName() != QLatin1String("offscreen"))
    frameMargins = QMargins(4, main->style()->pixelMetric(QStyle::PM_TitleBarHeight) + 4, 4, 4);
  // Before it is shown, a window's frameGeometry does not include a frame, so main's margins stand
  // in for it.
  const QSize frame = window->isVisible() ? window->frameGeometry().size()
                                          : window->size().grownBy(frameMargins);
  const QSize edges = frame - window->size();
  const bool resizable = window->minimumWidth() < window->maximumWidth();
  // For a frame 808 wide with 8 of edges and a minimum hint of 450, this is max(404, 458) = 458.
  const int narrowest =
      resizable ? std::max(frame.width() / 2, window->minimumSizeHint().width() + edges.width()) : frame.width();
  const QRect placed = placeFrame(area, mainFrame, frame, narrowest, keepInViewOf(main));
  // resize takes the size without the frame, whereas move below takes the frame's corner.
  if (placed.size() != frame) window->resize(placed.size() - edges);
  window->move(placed.topLeft());
}
