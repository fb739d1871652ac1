#include "app/window_placement.h"

#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QWidget>
#include <algorithm>
#include <limits>
#include <tuple>

namespace {

constexpr int kGap = 8;   // between the two frames when side by side
constexpr int kStep = 8;  // the grid of positions tried where they must overlap

long long overlapArea(const QRect& a, const QRect& b) {
  const QRect i = a.intersected(b);
  return i.isEmpty() ? 0 : static_cast<long long>(i.width()) * i.height();
}

// Positions from lo to hi: a grid, both ends, and `edges` (where the window
// just clears a button) that lie in between.
QList<int> positions(int lo, int hi, QList<int> edges) {
  for (int v = lo; v < hi; v += kStep) edges << v;
  edges << hi;
  edges.erase(std::remove_if(edges.begin(), edges.end(), [&](int v) { return v < lo || v > hi; }),
              edges.end());
  std::sort(edges.begin(), edges.end());
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  return edges;
}

}  // namespace

QPoint placeBeside(const QRect& area, const QRect& main, const QSize& frame,
                   const QList<QRect>& keepVisible) {
  if (frame.width() > area.width() || frame.height() > area.height()) return area.topLeft();
  const int maxX = area.right() + 1 - frame.width();
  const int maxY = area.bottom() + 1 - frame.height();
  const int alignedY = std::clamp(main.top(), area.top(), maxY);
  const int alignedX = std::clamp(main.left(), area.left(), maxX);
  const QPoint beside[] = {
      {main.right() + 1 + kGap, alignedY},
      {main.left() - kGap - frame.width(), alignedY},
      {alignedX, main.bottom() + 1 + kGap},
      {alignedX, main.top() - kGap - frame.height()},
  };
  for (const QPoint& p : beside)
    if (area.contains(QRect(p, frame))) return p;

  // No room beside it: an overlap that leaves the buttons in view, or most
  // of them.
  const QPoint ideal(std::clamp(beside[0].x(), area.left(), maxX), alignedY);
  auto cost = [&](const QPoint& p) {
    const QRect r(p, frame);
    const auto covered = std::count_if(keepVisible.begin(), keepVisible.end(),
                                       [&](const QRect& b) { return r.intersects(b); });
    const QPoint d = p - ideal;
    return std::tuple(covered, overlapArea(r, main),
                      static_cast<long long>(d.x()) * d.x() + static_cast<long long>(d.y()) * d.y());
  };
  QList<int> xEdges, yEdges;
  for (const QRect& b : keepVisible) {
    xEdges << b.right() + 1 << b.left() - frame.width();
    yEdges << b.bottom() + 1 << b.top() - frame.height();
  }
  QPoint best = ideal;
  auto bestCost = cost(best);
  for (int y : positions(area.top(), maxY, yEdges))
    for (int x : positions(area.left(), maxX, xEdges)) {
      const auto c = cost({x, y});
      if (c < bestCost) {
        bestCost = c;
        best = {x, y};
      }
    }
  return best;
}

void placeBesideMain(QWidget* window, QWidget* main) {
  QScreen* screen = main->screen() ? main->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect mainFrame = main->frameGeometry();
  const QRect mainInner = main->geometry();
  QMargins frameMargins(mainInner.left() - mainFrame.left(), mainInner.top() - mainFrame.top(),
                        mainFrame.right() - mainInner.right(), mainFrame.bottom() - mainInner.bottom());
  // A window manager that has not told its frame yet: a title bar and thin
  // edges, rather than none (the window would reach past the screen's edge).
  if (frameMargins.isNull() && QGuiApplication::platformName() != QLatin1String("offscreen"))
    frameMargins = QMargins(4, main->style()->pixelMetric(QStyle::PM_TitleBarHeight) + 4, 4, 4);
  const QSize frame = window->isVisible() ? window->frameGeometry().size()
                                          : window->size().grownBy(frameMargins);
  QList<QRect> buttons;
  for (QPushButton* b : main->findChildren<QPushButton*>())
    if (b->isVisible()) buttons << QRect(b->mapToGlobal(QPoint(0, 0)), b->size());
  window->move(placeBeside(screen->availableGeometry(), mainFrame, frame, buttons));
}
