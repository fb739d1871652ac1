// Looks at the program's own file chooser that a call opens, then answers it
// as a user would.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <QStyle>
#include <QTreeView>
#include <functional>

namespace chooserlook {

struct Look {
  bool opened = false;
  QString folder;             // where the chooser opened
  bool columnsInView = false;  // Size and Date whole inside the view
  bool textsFit = false;       // every size and date shown fits its column
  bool namesFit = false;       // every name shown whole, or no room left beside the columns
};

// Waits until the chooser's detail view has listed its folder.
inline int steadyRows(QTreeView* tree) {
  int last = -1, steady = 0, rows = 0;
  for (int tries = 0; tries < 500 && steady < 10; ++tries) {
    QTest::qWait(10);
    rows = tree->model()->rowCount(tree->rootIndex());
    steady = rows > 0 && rows == last ? steady + 1 : 0;
    last = rows;
  }
  return rows;
}

// Opens a chooser with `open`, looks at it, then chooses `file` in it (or
// cancels when file is empty).
inline Look lookAndChoose(const std::function<void()>& open, const QString& file) {
  Look look;
  QTimer timer;
  timer.setInterval(20);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dialog || look.opened) return;
    look.opened = true;
    look.folder = dialog->directory().absolutePath();
    auto* tree = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
    if (tree && tree->isVisible() && steadyRows(tree) > 0) {
      QHeaderView* header = tree->header();
      const int viewWidth = tree->viewport()->width();
      look.columnsInView = true;
      for (int column : {1, 3})
        look.columnsInView = look.columnsInView && header->sectionViewportPosition(column) >= 0 &&
                             header->sectionViewportPosition(column) + header->sectionSize(column) <= viewWidth;
      look.textsFit = true;
      const QFontMetrics fm(tree->font());
      for (int r = 0; r < tree->model()->rowCount(tree->rootIndex()); ++r)
        for (int column : {1, 3}) {
          const QString text = tree->model()->index(r, column, tree->rootIndex()).data().toString();
          look.textsFit = look.textsFit && fm.horizontalAdvance(text) + fm.averageCharWidth() <= header->sectionSize(column);
        }
      const int icon = tree->iconSize().isValid() ? tree->iconSize().width()
                                                  : tree->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, tree);
      bool whole = header->sectionViewportPosition(0) == 0;
      for (int r = 0; r < tree->model()->rowCount(tree->rootIndex()); ++r) {
        const QString name = tree->model()->index(r, 0, tree->rootIndex()).data().toString();
        whole = whole && fm.horizontalAdvance(name) + icon + fm.averageCharWidth() <= header->sectionSize(0);
      }
      // A name cut short only where the columns take the whole view.
      look.namesFit = whole || header->length() >= viewWidth;
    }
    if (file.isEmpty()) {
      dialog->reject();
    } else {
      // Typed as a user would, then Enter.
      auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
      ASSERT_NE(edit, nullptr);
      edit->setText(file);
      QTest::keyClick(edit, Qt::Key_Return);
      if (dialog->isVisible()) dialog->reject();  // refused: let the test go on
    }
  });
  timer.start();
  open();
  return look;
}

inline QString touch(const QString& path) {
  QFile f(path);
  f.open(QIODevice::WriteOnly);
  f.write("ACGT\n");
  return path;
}

}  // namespace chooserlook
