// The template list, the two result-file choosers and the "Lanora" button.
#include <gtest/gtest.h>

#include <QListWidget>

#include "fake_ui.h"
#include "gel/gel_window.h"

namespace {

using TemplateListTest = DialogFixture;

QStringList listLines(CPcrDlg& dlg) {
  QStringList lines;
  auto* list = dlg.controlAs<QListWidget>(ids::TemplateList);
  for (int i = 0; i < list->count(); ++i) lines << list->item(i)->text();
  return lines;
}

// The list box, templateCount and templatePaths must always agree.
void expectListMatches(CPcrDlg& dlg, const QStringList& expected) {
  EXPECT_EQ(listLines(dlg), expected);
  const RunSettings& s = dlg.settings();
  ASSERT_EQ(s.templatePaths.size(), 100u);
  EXPECT_EQ(s.templateCount, expected.size());
  for (int i = 0; i < 100; ++i) {
    if (i < expected.size())
      EXPECT_EQ(s.templatePaths[i], expected[i].toStdString()) << i;
    else
      EXPECT_TRUE(s.templatePaths[i].empty()) << i;
  }
}

TEST_F(TemplateListTest, AddsEveryChosenFileInOrderDuplicatesIncluded) {
  const QStringList three = {"/data/a.fa", "/data/b.fa", "/data/c.fa"};
  ui.openManyAnswers = {three, {"/data/a.fa"}, {}};
  click(*dlg, ids::AddTemplate);
  expectListMatches(*dlg, three);
  click(*dlg, ids::AddTemplate);
  expectListMatches(*dlg, three + QStringList{"/data/a.fa"});
  click(*dlg, ids::AddTemplate);  // cancelled
  expectListMatches(*dlg, three + QStringList{"/data/a.fa"});
  ASSERT_EQ(ui.calls.size(), 3u);
  for (const ChooserCall& c : ui.calls) {
    EXPECT_EQ(c.kind, "open-many");
    EXPECT_EQ(c.filter, "Sequence file(*.*)");
  }
  EXPECT_TRUE(ui.messages.isEmpty());
}

TEST_F(TemplateListTest, NeverHoldsMoreThanAHundred) {
  QStringList many;
  for (int i = 0; i < 98; ++i) many << QStringLiteral("/t/%1.fa").arg(i);
  ui.openManyAnswers = {many, {"/t/x.fa", "/t/y.fa", "/t/z.fa"}, {"/t/late.fa"}};
  click(*dlg, ids::AddTemplate);
  click(*dlg, ids::AddTemplate);
  // The chosen files up to the 100th entry go in, the rest are ignored.
  expectListMatches(*dlg, many + QStringList{"/t/x.fa", "/t/y.fa"});
  click(*dlg, ids::AddTemplate);
  EXPECT_EQ(ui.calls.size(), 3u);  // the chooser still shows
  expectListMatches(*dlg, many + QStringList{"/t/x.fa", "/t/y.fa"});
  EXPECT_TRUE(ui.messages.isEmpty());
}

TEST_F(TemplateListTest, RemoveTakesTheSelectedLineAndShiftsTheRest) {
  auto* list = dlg->controlAs<QListWidget>(ids::TemplateList);
  click(*dlg, ids::RemoveTemplate);  // empty list: nothing happens
  expectListMatches(*dlg, {});

  ui.openManyAnswers = {{"/d/1.fa", "/d/2.fa", "/d/3.fa"}};
  click(*dlg, ids::AddTemplate);
  list->clearSelection();
  click(*dlg, ids::RemoveTemplate);  // no selection: nothing happens
  expectListMatches(*dlg, {"/d/1.fa", "/d/2.fa", "/d/3.fa"});

  QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                    list->visualItemRect(list->item(0)).center());
  ASSERT_TRUE(list->item(0)->isSelected());
  click(*dlg, ids::RemoveTemplate);
  expectListMatches(*dlg, {"/d/2.fa", "/d/3.fa"});

  // The line that moved up is selected, so pressing again removes it.
  click(*dlg, ids::RemoveTemplate);
  expectListMatches(*dlg, {"/d/3.fa"});
  click(*dlg, ids::RemoveTemplate);
  expectListMatches(*dlg, {});
}

TEST_F(TemplateListTest, ResultDataChooserShowsTheNameAndKeepsThePath) {
  const QString first = tmp.filePath("first.txt");
  ui.saveAnswers = {first, QString(), tmp.filePath("second.txt")};
  click(*dlg, ids::ResultDataBrowse);
  EXPECT_EQ(textOf(*dlg, ids::ResultDataName), "first.txt");
  EXPECT_EQ(dlg->settings().resultDataPath, first.toStdString());
  EXPECT_FALSE(QFile::exists(first));  // chosen, not created
  click(*dlg, ids::ResultDataBrowse);  // cancelled: the first choice stays
  EXPECT_EQ(textOf(*dlg, ids::ResultDataName), "first.txt");
  EXPECT_EQ(dlg->settings().resultDataPath, first.toStdString());
  click(*dlg, ids::ResultDataBrowse);
  EXPECT_EQ(textOf(*dlg, ids::ResultDataName), "second.txt");
  for (const ChooserCall& c : ui.calls) {
    EXPECT_EQ(c.kind, "save");
    EXPECT_EQ(c.filter, "Result file(*.*)");
  }
  // The box reaches resultDataName through the exchange only.
  EXPECT_TRUE(dlg->settings().resultDataName.empty());
  ASSERT_TRUE(dlg->readControls());
  EXPECT_EQ(dlg->settings().resultDataName, "second.txt");
}

TEST_F(TemplateListTest, LanoraNeedsAChosenResultFileAndThenShowsTheGelWindow) {
  click(*dlg, ids::Lanora);
  EXPECT_EQ(ui.messages, QStringList{"Please open a result file."});
  EXPECT_FALSE(dlg->gelWindow().isVisible());

  const QString shown = tmp.filePath("gel.txt");
  ui.openAnswers = {shown, QString()};
  click(*dlg, ids::GelFileBrowse);
  EXPECT_EQ(ui.calls.back().kind, "open");
  EXPECT_EQ(ui.calls.back().filter, "Result file(*.*)");
  EXPECT_EQ(textOf(*dlg, ids::GelFileName), "gel.txt");
  EXPECT_EQ(dlg->gelFilePath(), shown);
  click(*dlg, ids::GelFileBrowse);  // cancelled
  EXPECT_EQ(dlg->gelFilePath(), shown);

  click(*dlg, ids::Lanora);
  EXPECT_EQ(ui.messages.size(), 1);
  EXPECT_TRUE(dlg->gelWindow().isVisible());
  EXPECT_EQ(dlg->gelWindow().filePath(), shown);
  EXPECT_EQ(dlg->gelWindow().bands().count, 0);  // showing draws nothing
  // Pressing again hands over the path again and keeps it shown.
  dlg->gelWindow().setFilePath(QString());
  click(*dlg, ids::Lanora);
  EXPECT_TRUE(dlg->gelWindow().isVisible());
  EXPECT_EQ(dlg->gelWindow().filePath(), shown);
}

}  // namespace

namespace {

// The main dialog runs modally; the gel window it owns must still take input.
TEST(ModalDialog, GelWindowTakesInputWhileTheMainDialogIsModal) {
  StopFlag = 1;
  FakeUi ui;
  QTemporaryDir tmp;
  CPcrDlg dlg(&ui);
  dlg.setWindowModality(Qt::ApplicationModal);  // as exec() makes it
  dlg.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
  ui.openAnswers = {tmp.filePath("r.txt")};
  click(dlg, ids::GelFileBrowse);
  click(dlg, ids::Lanora);
  CGelDlg& gel = dlg.gelWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&gel));
  gel.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&gel));
  // Through the window system, where blocked windows lose their input.
  QTest::keyClick(gel.windowHandle(), Qt::Key_Escape);
  EXPECT_FALSE(gel.isVisible());
}

}  // namespace
