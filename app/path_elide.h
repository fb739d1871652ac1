// Long paths in a narrow list: the folder part gives way, the file name stays.
#pragma once

#include <QString>
#include <QStyledItemDelegate>

class QFontMetrics;

// The path as it fits in `width` pixels: whole when it fits; otherwise the
// folders in between give way ("/home/…/run-A/lambda.fa"), keeping as many
// whole folders of the start as fit, the last folder and the whole file
// name; then the last folder is shortened in its middle ("/…/ru…A/lambda.fa").
// A file name that alone is too wide is shortened in its middle, so its
// start and its extension stay, after what fits of the last folder in a
// third of the width ("…/run-A/lambda_ph…reference.fa").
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
