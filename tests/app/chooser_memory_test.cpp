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

#include "../gel/chooser_look.h"
#include "fake_ui.h"

namespace {

using chooserlook::Look;
using chooserlook::lookAndChoose;
using chooserlook::touch;

TEST(ChooserMemory, EachChooserOpensInTheFolderItWasLastLeftIn) {
  QTemporaryDir tmp;
  QDir(tmp.path()).mkpath("templates");
  QDir(tmp.path()).mkpath("results");
  // Canonical paths, so that a symbolic link on the way to the temporary folder does not make the
  // same folder compare as different.
  const QString templates = QFileInfo(tmp.filePath("templates")).canonicalFilePath();
  const QString results = QFileInfo(tmp.filePath("results")).canonicalFilePath();
  const QString genome = touch(templates + "/genome.fa");
  const QString shown = touch(results + "/shown.txt");
  QWidget owner;
  UiSeam& ui = standardUi();
  const QString filter = QStringLiteral("Result file(*.*)");

  // One chooser and the file to pick in it. choose returns a list even for the single-file
  // choosers, so that one comparison below serves all three.
  struct Chooser {
    const char* name;
    std::function<QStringList(const QString&)> choose;  // with the file to choose
    QString file;
  };
  // The name for the save chooser, new-result.txt, is not created beforehand, while the two open
  // choosers get files that touch has made.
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
  // These choices also leave each chooser in the folder that the reopening below expects, so they
  // have to run first.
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
    // No file is given, so this opening only looks at the folder and the lambdas drop what the
    // chooser returns.
    const Look look = lookAndChoose(open, QString());
    EXPECT_EQ(look.folder, folder);
  }
  // A cancelled chooser keeps the folder, and choosing templates elsewhere
  // moves only their chooser.
  EXPECT_EQ(lookAndChoose([&] { ui.chooseOpenFiles(&owner, filter); }, QString()).folder, templates);
  // shown lies in results, so the template chooser, in templates until now, has to open in results
  // next.
  lookAndChoose([&] { ui.chooseOpenFiles(&owner, filter); }, shown);
  EXPECT_EQ(lookAndChoose([&] { ui.chooseOpenFiles(&owner, filter); }, QString()).folder, results);
  EXPECT_EQ(lookAndChoose([&] { ui.chooseOpenFile(&owner, filter); }, QString()).folder, results);

  // Opens the store directly, by scope and names, to check what was written and not just what the
  // choosers show. The names must match those the choosers store their folders under.
  QSettings store(QSettings::UserScope, "tavo", "tavo");
  EXPECT_EQ(store.value("result-data/folder").toString(), results);
  // The store has to lie below XDG_CONFIG_HOME, so that a run of the tests leaves the user's own
  // settings alone.
  EXPECT_TRUE(store.fileName().startsWith(qEnvironmentVariable("XDG_CONFIG_HOME"))) << "the test's own store";
}

// Mixes short names, a very long one and a large file in one folder, so that the name and size
// columns have texts of very different widths to fit.
TEST(ChooserMemory, NamesSizeAndDateColumnsCanBeRead) {
  QTemporaryDir tmp;
  for (const char* name : {"a.fa", "b.fa", "genome-of-some-length.fa",
                           "Escherichia_coli_K12_substr_MG1655_complete_genome_assembly_v2.fasta"})
    touch(tmp.filePath(name));
  QFile big(tmp.filePath("big.fa"));
  big.open(QIODevice::WriteOnly);
  // 3,500,000 bytes make this file's size text differ from those of the small files.
  big.write(QByteArray(3'500'000, 'A'));
  // Closing writes out what is still buffered, so the chooser finds the file at its full size.
  big.close();
  QWidget owner;
  // Leave the template chooser in that folder, then look at it there.
  lookAndChoose([&] { standardUi().chooseOpenFiles(&owner, "Sequence file(*.*)"); }, tmp.filePath("a.fa"));
  const Look look = lookAndChoose([&] { standardUi().chooseOpenFiles(&owner, "Sequence file(*.*)"); }, QString());
  // The remaining checks mean nothing unless the chooser opened, so the test stops here if it did
  // not.
  ASSERT_TRUE(look.opened);
  // Shows that the columns were measured in the folder filled above; in another folder the long
  // name and the large file would not be listed.
  EXPECT_EQ(look.folder, QFileInfo(tmp.path()).canonicalFilePath());
  EXPECT_TRUE(look.columnsInView);
  EXPECT_TRUE(look.textsFit);
  EXPECT_TRUE(look.namesFit);
}

}  // namespace
