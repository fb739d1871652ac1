// The viewer's own choosers: the file types a user sees and the files each
// type lists. "All(*.*)" lists every file, names without a dot included.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "gelview/gel_view_prompts.h"

namespace {

struct Seen {
  QStringList types;                    // the entries of the file-type list
  std::map<QString, QStringList> listed;  // type -> files listed under it
};

// Opens the chooser, looks at it in the folder dir under every file type,
// then cancels it.
template <class Open>
Seen lookInto(Open open, const QString& dir) {
  Seen seen;
  bool looked = false;
  QTimer timer;
  timer.setInterval(20);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dialog || looked) return;
    looked = true;
    dialog->setDirectory(dir);
    auto* combo = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
    auto* view = dialog->findChild<QAbstractItemView*>(QStringLiteral("listView"));
    if (combo && view) {
      for (int i = 0; i < combo->count(); ++i) seen.types << combo->itemText(i);
      for (int i = 0; i < combo->count(); ++i) {
        dialog->selectNameFilter(dialog->nameFilters().value(i));
        // The folder is listed in the background: wait until the list has
        // held the same names for a while.
        QStringList names, last;
        int steady = 0;
        for (int tries = 0; tries < 500 && steady < 10; ++tries) {
          QTest::qWait(10);
          names.clear();
          const QModelIndex root = view->rootIndex();
          for (int r = 0; r < view->model()->rowCount(root); ++r)
            names << view->model()->index(r, 0, root).data().toString();
          steady = !names.isEmpty() && names == last ? steady + 1 : 0;
          last = names;
        }
        names.sort();
        seen.listed[combo->itemText(i)] = names;
      }
    }
    dialog->reject();
  });
  timer.start();
  open();
  return seen;
}

class GelViewChooserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"result", "result.txt", "gel.bmp"}) {
      QFile f(tmp.filePath(QString::fromLatin1(name)));
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs, true);
  }
  QTemporaryDir tmp;
  QtGelViewPrompts prompts;
};

TEST_F(GelViewChooserTest, OpenListsTextFilesOrEveryFile) {
  QWidget owner;
  const Seen seen = lookInto([&] { EXPECT_TRUE(prompts.chooseResultFile(&owner).isEmpty()); },
                             tmp.path());
  EXPECT_EQ(seen.types, (QStringList{"Text(*.txt)", "All(*.*)"}));
  EXPECT_EQ(seen.listed.at("Text(*.txt)"), QStringList{"result.txt"});
  EXPECT_EQ(seen.listed.at("All(*.*)"), (QStringList{"gel.bmp", "result", "result.txt"}));
}

TEST_F(GelViewChooserTest, SaveListsBitmapsOrEveryFile) {
  QWidget owner;
  const Seen seen = lookInto([&] { EXPECT_TRUE(prompts.chooseBitmapFile(&owner).isEmpty()); },
                             tmp.path());
  EXPECT_EQ(seen.types, (QStringList{"Bitmap(*.bmp)", "All(*.*)"}));
  EXPECT_EQ(seen.listed.at("Bitmap(*.bmp)"), QStringList{"gel.bmp"});
  EXPECT_EQ(seen.listed.at("All(*.*)"), (QStringList{"gel.bmp", "result", "result.txt"}));
}

}  // namespace
