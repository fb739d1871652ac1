// What the desktop programs' file choosers keep between uses: the folder each
// one was last left in, in the desktop's settings store, and a size at which
// the detail view's names and its Size and Date columns can be read.
#pragma once

#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLocale>
#include <QScreen>
#include <QSettings>
#include <QTreeView>
#include <algorithm>

namespace chooser {

// program: "tavo" or "lanora"; name: the chooser, e.g. "templates".
inline QSettings store(const QString& program) {
  return QSettings(QSettings::UserScope, QStringLiteral("tavo"), program);
}

inline QString folderKey(const QString& name) { return name + QStringLiteral("/folder"); }

// The folder the chooser was last left in, when it still exists.
inline QString lastFolder(const QString& program, const QString& name) {
  const QString folder = store(program).value(folderKey(name)).toString();
  return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QString();
}

inline void rememberFolder(const QString& program, const QString& name, const QString& folder) {
  if (folder.isEmpty()) return;
  QSettings settings = store(program);
  settings.setValue(folderKey(name), folder);
  settings.sync();
}

// Opens dialog in the chooser's last folder, runs it, and remembers the
// folder it was left in when a choice was made. The chosen files, or none
// when cancelled.
inline QStringList run(QFileDialog& dialog, const QString& program, const QString& name) {
  if (const QString folder = lastFolder(program, name); !folder.isEmpty()) dialog.setDirectory(folder);
  dialog.setViewMode(QFileDialog::Detail);
  if (auto* tree = dialog.findChild<QTreeView*>(QStringLiteral("treeView"))) {
    // Columns wide enough for their texts (the dialog's own guesses leave
    // many dates cut), and a dialog wide enough to show them beside the
    // side bar.
    QHeaderView* header = tree->header();
    const QFontMetrics fm(tree->font());
    const int pad = 3 * fm.averageCharWidth();
    const QString date = QLocale().toString(QDateTime(QDate(2028, 12, 28), QTime(22, 58)), QLocale::ShortFormat);
    const int widths[] = {fm.averageCharWidth() * 36, fm.horizontalAdvance(QStringLiteral("1023.99 MiB")) + pad,
                          fm.horizontalAdvance(QStringLiteral("fasta File")) + pad,
                          fm.horizontalAdvance(date) + pad};
    int columns = 0;
    for (int i = 0; i < 4 && i < header->count(); ++i) {
      header->resizeSection(i, std::max(header->sectionSize(i), widths[i]));
      columns += header->sectionSize(i);
    }
    const int sideBar = fm.averageCharWidth() * 24;
    QSize size(columns + sideBar + 8 * fm.averageCharWidth(), fm.height() * 30);
    QSize largest = size * 2;
    if (const QScreen* screen = dialog.screen()) largest = screen->availableGeometry().size() * 9 / 10;
    size = size.boundedTo(largest);
    dialog.resize(size.expandedTo(dialog.sizeHint()));

    // The Name column as wide as the folder's names, once the folder is
    // listed: the dialog grows for it as far as the screen allows, and the
    // other columns stay in view.
    auto fitNames = [&dialog, tree, header, largest, widths] {
      const int others = header->sectionSize(1) + header->sectionSize(2) + header->sectionSize(3);
      // (public as a view's, protected as a tree's)
      const int wanted = std::max(widths[0], static_cast<QAbstractItemView*>(tree)->sizeHintForColumn(0));
      int view = tree->viewport()->width();
      if (wanted + others > view && dialog.width() < largest.width()) {
        const int grow = std::min(wanted + others - view, largest.width() - dialog.width());
        dialog.resize(dialog.width() + grow, dialog.height());
        view += grow;
      }
      header->resizeSection(0, std::max(std::min(wanted, view - others), widths[0]));
    };
    if (auto* model = qobject_cast<QFileSystemModel*>(tree->model()))
      QObject::connect(model, &QFileSystemModel::directoryLoaded, &dialog, fitNames);
  }
  if (dialog.exec() != QDialog::Accepted) return {};
  const QStringList files = dialog.selectedFiles();
  if (!files.isEmpty()) rememberFolder(program, name, QFileInfo(files.front()).absolutePath());
  return files;
}

}  // namespace chooser
