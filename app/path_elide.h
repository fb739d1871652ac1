// Long paths in a narrow list: the folder part gives way, the file name stays.
#pragma once

#include <QString>
#include <QStyledItemDelegate>

class QFontMetrics;

// The path as it fits in `width` pixels: whole when it fits; otherwise the
// folder is shortened in its middle ("/home/…/data/") and the file name is
// kept whole; a file name that alone is too wide follows "…/" shortened in
// its middle, so its start and its extension stay.
QString elidePath(const QString& path, const QFontMetrics& metrics, int width);

// Shows each item's text, a path, through elidePath at the width the style
// gives the text.
class PathItemDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  // The text shown for `path` in an item laid out as `option` says, and the
  // width in pixels it has.
  static int textWidth(const QStyleOptionViewItem& option);
  static QString shownText(const QStyleOptionViewItem& option, const QString& path);

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};
