// "&Run Gel" on a result-file path that names a folder: reported like a file
// that cannot be opened, not drawn as an empty table without a word.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include "gel/gel_window.h"

namespace {

TEST(GelWindowFolder, AFolderIsReportedAsAFileThatCannotBeOpened) {
  QTemporaryDir tmp;
  CGelDlg gel;
  QStringList messages;
  gel.setMessageSink([&](const QString& text) { messages << text; });

  // A readable table first, then the folder: the table is emptied and the
  // failure reported.
  const QString good = tmp.filePath("good.txt");
  {
    QFile f(good);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("header\r\n0.9\t500\t1\r\n#\r\n");
  }
  gel.setFilePath(good);
  gel.onRunGel();
  ASSERT_EQ(gel.bands().count, 1);
  EXPECT_TRUE(messages.isEmpty());

  ASSERT_TRUE(QDir(tmp.path()).mkdir(QStringLiteral("folder.txt")));
  gel.setFilePath(tmp.filePath("folder.txt"));
  gel.onRunGel();
  EXPECT_EQ(messages, QStringList{QStringLiteral("File Open Error")});
  EXPECT_EQ(gel.bands().count, 0);
}

}  // namespace
