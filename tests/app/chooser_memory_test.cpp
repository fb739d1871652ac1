// The program's own file choosers: each opens in the folder it was last left
// in, also in a later session (the settings store), and shows its Size and
// Date columns whole.
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QSettings>
#include <QTimer>
#include <QTreeView>

#include "fake_ui.h"

namespace {

struct Look {
  bool opened = false;
  QString folder;             // where the chooser opened
  bool columnsInView = false;  // Size and Date whole inside the view
  bool textsFit = false;       // every size and date shown fits its column
};

// Waits until the chooser's detail view has listed its folder.
int steadyRows(QTreeView* tree) {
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
Look lookAndChoose(const std::function<void()>& open, const QString& file) {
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

QString touch(const QString& path) {
  QFile f(path);
  f.open(QIODevice::WriteOnly);
  f.write("ACGT\n");
  return path;
}

TEST(ChooserMemory, EachChooserOpensInTheFolderItWasLastLeftIn) {
  QTemporaryDir tmp;
  QDir(tmp.path()).mkpath("templates");
  QDir(tmp.path()).mkpath("results");
  const QString templates = QFileInfo(tmp.filePath("templates")).canonicalFilePath();
  const QString results = QFileInfo(tmp.filePath("results")).canonicalFilePath();
  const QString genome = touch(templates + "/genome.fa");
  const QString shown = touch(results + "/shown.txt");
  QWidget owner;
  UiSeam& ui = standardUi();
  const QString filter = QStringLiteral("Result file(*.*)");

  struct Chooser {
    const char* name;
    std::function<QStringList(const QString&)> choose;  // with the file to choose
    QString file;
  };
  const Chooser choosers[] = {
      {"templates", [&](const QString& f) {
         QStringList out;
         const Look look = lookAndChoose([&] { out = ui.chooseOpenFiles(&owner, filter); }, f);
         EXPECT_TRUE(look.opened);
         return out;
       }, genome},
      {"result data", [&](const QString& f) {
         QString out;
         lookAndChoose([&] { out = ui.chooseSaveFile(&owner, filter); }, f);
         return QStringList{out};
       }, results + "/new-result.txt"},
      {"result file", [&](const QString& f) {
         QString out;
         lookAndChoose([&] { out = ui.chooseOpenFile(&owner, filter); }, f);
         return QStringList{out};
       }, shown},
  };
  for (const Chooser& c : choosers) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.choose(c.file), QStringList{c.file});
  }

  // A new session: the folders come from the settings store.
  const std::pair<std::function<void()>, QString> reopen[] = {
      {[&] { ui.chooseOpenFiles(&owner, filter); }, templates},
      {[&] { ui.chooseSaveFile(&owner, filter); }, results},
      {[&] { ui.chooseOpenFile(&owner, filter); }, results},
  };
  for (const auto& [open, folder] : reopen) {
    const Look look = lookAndChoose(open, QString());
    EXPECT_EQ(look.folder, folder);
  }
  // A cancelled chooser keeps the folder, and choosing templates elsewhere
  // moves only their chooser.
  EXPECT_EQ(lookAndChoose([&] { ui.chooseOpenFiles(&owner, filter); }, QString()).folder, templates);
  lookAndChoose([&] { ui.chooseOpenFiles(&owner, filter); }, shown);
  EXPECT_EQ(lookAndChoose([&] { ui.chooseOpenFiles(&owner, filter); }, QString()).folder, results);
  EXPECT_EQ(lookAndChoose([&] { ui.chooseOpenFile(&owner, filter); }, QString()).folder, results);

  QSettings store(QSettings::UserScope, "tavo", "tavo");
  EXPECT_EQ(store.value("result-data/folder").toString(), results);
  EXPECT_TRUE(store.fileName().startsWith(qEnvironmentVariable("XDG_CONFIG_HOME"))) << "the test's own store";
}

TEST(ChooserMemory, SizeAndDateColumnsCanBeRead) {
  QTemporaryDir tmp;
  for (const char* name : {"a.fa", "b.fa", "genome-of-some-length.fa"}) touch(tmp.filePath(name));
  QFile big(tmp.filePath("big.fa"));
  big.open(QIODevice::WriteOnly);
  big.write(QByteArray(3'500'000, 'A'));
  big.close();
  QWidget owner;
  // Leave the template chooser in that folder, then look at it there.
  lookAndChoose([&] { standardUi().chooseOpenFiles(&owner, "Sequence file(*.*)"); }, tmp.filePath("a.fa"));
  const Look look = lookAndChoose([&] { standardUi().chooseOpenFiles(&owner, "Sequence file(*.*)"); }, QString());
  ASSERT_TRUE(look.opened);
  EXPECT_EQ(look.folder, QFileInfo(tmp.path()).canonicalFilePath());
  EXPECT_TRUE(look.columnsInView);
  EXPECT_TRUE(look.textsFit);
}

}  // namespace
