#include "app/path_elide.h"

#include <QApplication>
#include <QFontMetrics>
#include <QStyle>
#include <QStyleOptionViewItem>

QString elidePath(const QString& path, const QFontMetrics& metrics, int width) {
  if (metrics.horizontalAdvance(path) <= width) return path;
  const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
  const QString folder = path.left(cut + 1);  // with its closing separator
  const QString name = path.mid(cut + 1);
  const QString ellipsis(QChar(0x2026));
  const int nameWidth = metrics.horizontalAdvance(name);
  if (!folder.isEmpty()) {
    // Room for at least the folder's first character, the ellipsis and the
    // separator before the name.
    const int room = width - nameWidth;
    const QString shortest = folder.left(1) + ellipsis + folder.right(1);
    if (room >= metrics.horizontalAdvance(shortest)) {
      QString shown = metrics.elidedText(folder, Qt::ElideMiddle, room);
      // elidedText may give up on a very short folder: keep the separator.
      if (shown.isEmpty()) shown = shortest;
      return shown + name;
    }
  }
  const QString lead = folder.isEmpty() ? QString() : ellipsis + folder.right(1);
  return lead + metrics.elidedText(name, Qt::ElideMiddle, width - metrics.horizontalAdvance(lead));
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
