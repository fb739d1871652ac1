// The ways out of the program, with and without a run under way; the help
// command; the standard message box.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTimer>

#include "../gel/menu_keys.h"
#include "app/help_viewer.h"
#include "app/manual_window.h"
#include "app/pcr_app.h"
#include "fake_ui.h"

namespace {

using CommandsTest = DialogFixture;

TEST_F(CommandsTest, EnterOutsideAButtonIsExitAndSetsTheStopFlag) {
  // Zero first, so the 1 expected below can only have been written by this way out and not by an
  // earlier test.
  StopFlag = 0;  // as if a stale value were left
  // The key goes to a line edit, so no push button claims Return and the dialog ends as by Exit,
  // with Accepted. Escape ends it with Rejected.
  QTest::keyClick(dlg->control(ids::Primer1), Qt::Key_Return);
  EXPECT_FALSE(dlg->isVisible());
  EXPECT_EQ(dlg->result(), QDialog::Accepted);
  EXPECT_EQ(StopFlag, 1);
}

TEST_F(CommandsTest, TheMenuBarShowsWhereTheKeyboardIsAndTakesF10) {
  menukeys::walkMenuBar(*dlg, dlg->menuBar(), Qt::Key_O);
  EXPECT_EQ(dlg->result(), QDialog::Rejected);
}

TEST_F(CommandsTest, EnterOnAButtonPressesThatButton) {
  dlg->control(ids::Lanora)->setFocus();
  QTest::keyClick(dlg->control(ids::Lanora), Qt::Key_Return);
  EXPECT_TRUE(dlg->isVisible());
  // The message shows that the button's own handler ran; the dialog still being visible shows that
  // the same Return did not also count as Exit.
  EXPECT_EQ(ui.messages, QStringList{"Please open a result file."});
}

TEST_F(CommandsTest, EscapeCancelsWithoutTouchingTheStopFlag) {
  StopFlag = 0;
  QTest::keyClick(dlg->control(ids::PaThreshold), Qt::Key_Escape);
  EXPECT_FALSE(dlg->isVisible());
  EXPECT_EQ(dlg->result(), QDialog::Rejected);
  EXPECT_EQ(StopFlag, 0);
}

TEST_F(CommandsTest, FileExitGoesThroughTheApplication) {
  auto* app = qobject_cast<CPcrApp*>(QCoreApplication::instance());
  ASSERT_NE(app, nullptr);
  app->attach(*dlg);
  dlg->menuAction(ids::MenuExit)->trigger();
  EXPECT_FALSE(dlg->isVisible());
}

TEST_F(CommandsTest, ExitButtonEndsTheDialog) {
  click(*dlg, ids::Exit);
  EXPECT_FALSE(dlg->isVisible());
  EXPECT_EQ(dlg->result(), QDialog::Accepted);
}

// Ending the program in the middle of a run stops the run first: no result
// file, and the dialog ends once the run has returned.
class EndDuringRunTest : public DialogFixture, public ::testing::WithParamInterface<const char*> {};

// The click on Start PCR returns only when the run is over. The request to end therefore has to
// come from the callback, which runs inside that click, while the checks after the click see the
// final state.
TEST_P(EndDuringRunTest, StopsTheRunThenEnds) {
  const QString bigPath = writeBigTemplate(tmp.filePath("big.fa"));
  const QString out = tmp.filePath("result.txt");
  typeInto(*dlg, ids::Primer1, kLambdaPrimer1);
  typeInto(*dlg, ids::Primer2, kLambdaPrimer2);
  // Both answers are queued before the click that asks for them, because the fake file dialog
  // answers from its queue during the click. An open answer is a list of paths, here with one
  // entry.
  ui.openManyAnswers.push_back({bigPath});
  click(*dlg, ids::AddTemplate);
  ui.saveAnswers.push_back(out);
  click(*dlg, ids::ResultDataBrowse);

  // Copied into a std::string so that == compares characters; the parameter itself is a const
  // char* and would compare by address.
  const std::string how = GetParam();
  bool fired = false, visibleAfterRequest = false;
  duringFirstSearch(*dlg, [&] {
    fired = true;
    // A failed ASSERT leaves only the lambda, not the test. visibleAfterRequest then stays false,
    // so the check after the click fails as well.
    ASSERT_TRUE(runActive());
    if (how == "enter") {
      dlg->control(ids::Primer2)->setFocus();  // Enter outside a push button
      QTest::keyClick(dlg->control(ids::Primer2), Qt::Key_Return);
    } else if (how == "escape") {
      QTest::keyClick(dlg->control(ids::Primer2), Qt::Key_Escape);
    } else if (how == "close") {
      dlg->close();
    } else {
      auto* app = qobject_cast<CPcrApp*>(QCoreApplication::instance());
      app->attach(*dlg);
      dlg->menuAction(ids::MenuExit)->trigger();
    }
    // Read here, straight after the request, since the dialog is already hidden by the time the
    // click on Start PCR returns.
    visibleAfterRequest = dlg->isVisible();
  });
  click(*dlg, ids::StartPcr);
  EXPECT_TRUE(fired);
  EXPECT_TRUE(visibleAfterRequest);  // the dialog waits for the run
  EXPECT_FALSE(runActive());
  EXPECT_FALSE(dlg->isVisible());
  EXPECT_FALSE(QFile::exists(out));
  // All four ways leave 1, Escape included, although Escape without a run leaves the flag at 0.
  EXPECT_EQ(StopFlag, 1);
}

// "file-exit" is compared nowhere: it takes the final else branch, and so would any new or
// misspelt value. A further way needs its own branch in the test.
INSTANTIATE_TEST_SUITE_P(Ways, EndDuringRunTest, ::testing::Values("enter", "escape", "close", "file-exit"));

TEST(HelpViewer, StartsHhExeFromThePathOnHelpChm) {
  QTemporaryDir bin, work;
  const QString marker = work.filePath("started.txt");
  QFile script(bin.filePath("hh.exe"));
  ASSERT_TRUE(script.open(QIODevice::WriteOnly));
  // The script writes to a relative name, so the marker turns up in the work folder only if the
  // viewer is started with that as its current folder. The line holds the folder and then the
  // arguments.
  script.write("#!/bin/sh\necho \"$PWD $*\" > started.txt\n");
  script.close();
  script.setPermissions(script.permissions() | QFileDevice::ExeOwner);

  // PATH and the current folder belong to the whole process. Both are saved here and put back
  // before the first check, so a failing check cannot leave them changed for later tests.
  const QByteArray oldPath = qgetenv("PATH");
  const QString oldDir = QDir::currentPath();
  qputenv("PATH", bin.path().toLocal8Bit() + ":" + oldPath);
  QDir::setCurrent(work.path());
  QWidget owner;
  const HelpLaunch how = openHelp(&owner);
  QDir::setCurrent(oldDir);
  qputenv("PATH", oldPath);

  EXPECT_EQ(how, HelpLaunch::HelpViewer);
  EXPECT_EQ(owner.findChild<ManualWindow*>(), nullptr);
  QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker), 5000);
  // Compared with retries because the shell creates the file before echo fills it. The canonical
  // path is used since a temporary folder may be reached through a symbolic link, which $PWD can
  // show resolved.
  QTRY_COMPARE_WITH_TIMEOUT(QString::fromLocal8Bit(readAll(marker)).trimmed(),
                            QFileInfo(work.path()).canonicalFilePath() + " help.chm", 5000);
}

// Without an hh.exe, Help > Help (from the keyboard, in an empty working
// folder) opens the built-in manual: docs/manual.md, with its pictures, in a
// window of the dialog's own.
TEST_F(CommandsTest, HelpOpensTheBuiltInManualWithoutAHelpViewer) {
  auto* app = qobject_cast<CPcrApp*>(QCoreApplication::instance());
  ASSERT_NE(app, nullptr);
  app->attach(*dlg);
  QTemporaryDir work;
  const QByteArray oldPath = qgetenv("PATH");
  const QString oldDir = QDir::currentPath();
  // PATH is replaced, not extended, by an empty folder, so the search for hh.exe finds nothing.
  qputenv("PATH", work.path().toLocal8Bit());
  QDir::setCurrent(work.path());
  // Alt+H opens the "&Help" menu, and the second H picks the "&Help" item in it.
  menukeys::type(*dlg, {{Qt::Key_H, Qt::AltModifier}, {Qt::Key_H}});
  QDir::setCurrent(oldDir);
  qputenv("PATH", oldPath);

  auto* manual = dlg->findChild<ManualWindow*>();
  ASSERT_NE(manual, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(manual));
  EXPECT_TRUE(manual->isWindow());
  EXPECT_EQ(manual->windowTitle(), "TAVO Help");
  QTextDocument* doc = manual->browser()->document();
  QStringList headings;
  for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
    if (b.blockFormat().headingLevel() > 0) headings << b.text();
  for (const char* h : {"Quick start", "The desktop program", "The gel window", "The result file",
                        "How the score and Pa work"})
    EXPECT_TRUE(headings.contains(h)) << h << " in " << headings.join(" | ").toStdString();
  // The list is searched for whole headings, so a longer heading that merely contains one of these
  // words would not count.
  for (const char* h : {"Installing", "Tests", "Performance", "Behaviour that differs from a plain reading"})
    EXPECT_FALSE(headings.contains(h)) << h;
  const QString text = doc->toPlainText();
  EXPECT_TRUE(text.contains("Amp_Factor")) << "the result file's columns";
  EXPECT_TRUE(text.contains("Pa = Iup · Idn"));
  // The pictures come with it.
  const QVariant picture = doc->resource(QTextDocument::ImageResource, QUrl("tavo-main.png"));
  // The resource may be held as an image or as a pixmap; the check fails only when neither form
  // has content.
  EXPECT_FALSE(picture.value<QImage>().isNull() && picture.value<QPixmap>().isNull());
  // A link to a section scrolls there.
  manual->resize(manual->width(), 300);
  QScrollBar* bar = manual->browser()->verticalScrollBar();
  bar->setValue(0);
  EXPECT_TRUE(manual->showSection("the-result-file"));
  const int atResultFile = bar->value();
  EXPECT_GT(atResultFile, 0);
  // The signal is emitted by hand in place of a click on a link. Quick start lies above the result
  // file section, so the bar must move back up.
  emit manual->browser()->anchorClicked(QUrl("#quick-start"));
  EXPECT_LT(bar->value(), atResultFile);

  // A second Help > Help shows the same window again.
  manual->hide();
  dlg->menuAction(ids::MenuHelp)->trigger();
  EXPECT_EQ(dlg->findChildren<ManualWindow*>().size(), 1);
  EXPECT_TRUE(manual->isVisible());
  // Escape closes the manual only.
  manual->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(manual));
  menukeys::type(*manual, {Qt::Key_Escape});
  EXPECT_FALSE(manual->isVisible());
  EXPECT_TRUE(dlg->isVisible());
}

TEST(StandardMessageBox, IsModalWithOneOkAnExclamationAndTheProgramName) {
  QWidget owner;
  owner.show();
  QString title, text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  int buttons = 0;
  bool modal = false;
  // Set before the message is shown, because showMessage blocks in the box's own event loop. The
  // timer fires inside that loop, copies out what the checks need while the box exists, and its
  // click on OK lets the call return.
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    modal = box->isModal();
    title = box->windowTitle();
    text = box->text();
    icon = box->icon();
    buttons = static_cast<int>(box->buttons().size());
    EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
    box->button(QMessageBox::Ok)->click();
  });
  standardUi().showMessage(&owner, "Please open a result file.");
  EXPECT_TRUE(modal);
  EXPECT_EQ(title, QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName());
  EXPECT_EQ(title, messageCaption());
  EXPECT_EQ(text, "Please open a result file.");
  EXPECT_EQ(icon, QMessageBox::Warning);
  EXPECT_EQ(buttons, 1);
}

}  // namespace
