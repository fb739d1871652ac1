// The viewer's two choosers each open in the folder they were last left in
// (kept in the settings store) and show whole Size and Date columns.
#include <gtest/gtest.h>

#include <QDir>
#include <QSettings>
#include <QTemporaryDir>

#include "../gel/chooser_look.h"
#include "gelview/gel_view_prompts.h"

namespace {

using chooserlook::lookAndChoose;
using chooserlook::touch;

TEST(GelViewChooserMemory, OpenAndSaveKeepTheirOwnFolders) {
  QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs, true);
  QTemporaryDir tmp;
  QDir(tmp.path()).mkpath("results");
  QDir(tmp.path()).mkpath("pictures");
  // The folders are compared as text further down, so links in the temporary path are resolved
  // first; otherwise one folder could have two spellings.
  const QString results = QFileInfo(tmp.filePath("results")).canonicalFilePath();
  const QString pictures = QFileInfo(tmp.filePath("pictures")).canonicalFilePath();
  const QString result = touch(results + "/lambda.txt");
  touch(results + "/lambda_phage_complete_genome_reference_run_2024_thresholds_0.78.txt");
  touch(pictures + "/old.bmp");
  QtGelViewPrompts prompts;
  QWidget owner;
  auto open = [&](const QString& answer) {
    QString got;
    auto look = lookAndChoose([&] { got = prompts.chooseResultFile(&owner); }, answer);
    return std::pair(look, got);
  };
  auto save = [&](const QString& answer) {
    QString got;
    auto look = lookAndChoose([&] { got = prompts.chooseBitmapFile(&owner); }, answer);
    return std::pair(look, got);
  };

  // Each chooser is answered once with a file in a different folder, which gives each something of
  // its own to remember.
  EXPECT_EQ(open(result).second, result);
  EXPECT_EQ(save(pictures + "/gel.bmp").second, pictures + "/gel.bmp");
  // An empty answer leaves without a choice, and the look taken on the way shows where the chooser
  // opened. With one memory for both, this one would open in pictures, the folder used last.
  const auto [openLook, none] = open(QString());
  EXPECT_TRUE(none.isEmpty());
  EXPECT_EQ(openLook.folder, results);
  EXPECT_TRUE(openLook.columnsInView);
  EXPECT_TRUE(openLook.textsFit);
  EXPECT_TRUE(openLook.namesFit);
  EXPECT_EQ(save(QString()).first.folder, pictures);

  // A fresh store object reads what the prompts kept, under one key for each chooser. The store's
  // file must lie below XDG_CONFIG_HOME, which the test program points at a temporary folder.
  const QSettings store(QSettings::UserScope, "tavo", "lanora");
  EXPECT_EQ(store.value("open/folder").toString(), results);
  EXPECT_EQ(store.value("save/folder").toString(), pictures);
  EXPECT_TRUE(store.fileName().startsWith(qEnvironmentVariable("XDG_CONFIG_HOME")));
}

}  // namespace
