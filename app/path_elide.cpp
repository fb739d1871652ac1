#include "app/path_elide.h"

#include <QApplication>
#include <QFontMetrics>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <algorithm>
#include <functional>

namespace {

qsizetype lastSeparator(const QString& s) {
  return std::max(s.lastIndexOf(QLatin1Char('/')), s.lastIndexOf(QLatin1Char('\\')));
}

// The longest start of `text` (at least one character) for which fits(start)
// holds; empty when even one character does not fit. Where the start that
// fits holds a separator past its first character, it ends after the last
// one, so that whole folders show.
QString longestStart(const QString& text, const std::function<bool(const QString&)>& fits) {
  qsizetype lo = 0, hi = text.size();  // fits(text.left(lo)) holds, or lo is 0
  while (lo < hi) {
    const qsizetype mid = (lo + hi + 1) / 2;
    if (fits(text.left(mid)))
      lo = mid;
    else
      hi = mid - 1;
  }
  if (lo == 0) return {};
  const qsizetype sep = lastSeparator(text.left(lo));
  return sep > 0 && lo < text.size() ? text.left(sep + 1) : text.left(lo);
}

}  // namespace

QString elidePath(const QString& path, const QFontMetrics& metrics, int width) {
  auto fits = [&](const QString& s) { return metrics.horizontalAdvance(s) <= width; };
  if (fits(path)) return path;
  const QString ellipsis(QChar(0x2026));
  const qsizetype cut = lastSeparator(path);
  const QString name = path.mid(cut + 1);
  if (cut < 0) return metrics.elidedText(name, Qt::ElideMiddle, width);
  const QChar sep = path.at(cut);
  const QString folder = path.left(cut);  // without its closing separator
  if (folder.isEmpty()) return sep + metrics.elidedText(name, Qt::ElideMiddle, width - metrics.horizontalAdvance(sep));
  const qsizetype lastCut = lastSeparator(folder);
  if (lastCut < 0) {
    // One folder only ("data/", "C:\"): it gives way in its middle.
    const QString shortest = path.left(1) + ellipsis + sep;
    if (fits(shortest + name)) {
      QString shown = metrics.elidedText(path.left(cut + 1), Qt::ElideMiddle, width - metrics.horizontalAdvance(name));
      if (shown.isEmpty()) shown = shortest;
      return shown + name;
    }
    return ellipsis + sep + metrics.elidedText(name, Qt::ElideMiddle, width - metrics.horizontalAdvance(ellipsis + sep));
  }
  const QString last = folder.mid(lastCut + 1);
  const QChar lastSep = folder.at(lastCut);
  const QString tail = lastSep + last + sep + name;  // the last folder and the name

  // The folders in between give way first, from the end of the start kept.
  const QString start = longestStart(folder.left(lastCut), [&](const QString& s) { return fits(s + ellipsis + tail); });
  if (!start.isEmpty()) return start + ellipsis + tail;

  // Then the last folder, in its middle, down to a character at each end.
  const QString lead = lastCut == 0 ? QString(lastSep) : path.left(1) + ellipsis + lastSep;
  const int room = width - metrics.horizontalAdvance(lead + sep + name);
  const QString lastShown = metrics.elidedText(last, Qt::ElideMiddle, room);
  if (lastShown.size() >= 3 || (lastShown == last && !last.isEmpty()))
    return lead + lastShown + sep + name;
  if (const QString shortest = path.left(1) + ellipsis + sep; fits(shortest + name)) return shortest + name;

  // A name too wide for the row: it keeps its start and extension, after
  // what fits of the last folder in a third of the row, so that the same
  // name in two folders stays told apart.
  QString folderShown = metrics.elidedText(last, Qt::ElideMiddle, width / 3);
  if (folderShown.size() < 3 && folderShown != last) folderShown.clear();
  const QString before = folderShown.isEmpty() ? ellipsis + sep : ellipsis + lastSep + folderShown + sep;
  return before + metrics.elidedText(name, Qt::ElideMiddle, width - metrics.horizontalAdvance(before));
}

int PathItemDelegate::textWidth(const QStyleOptionViewItem& option) {
  const QWidget* widget = option.widget;
  QStyle* style = widget ? widget->style() : QApplication::style();
  const QRect text = style->subElementRect(QStyle::SE_ItemViewItemText, &option, widget);
  // The style keeps a margin on each side of the text inside its rectangle.
  const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
  return text.width() - 2 * margin;
}

QString PathItemDelegate::shownText(const QStyleOptionViewItem& option, const QString& path) {
  return elidePath(path, option.fontMetrics, textWidth(option));
}

void PathItemDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
  QStyledItemDelegate::initStyleOption(option, index);
  if (option->features.testFlag(QStyleOptionViewItem::HasDisplay))
    option->text = shownText(*option, option->text);
}
