// What the procedure log box shows after a run: its last lines, with the box
// filled rather than scrolled past the end of the text.
#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>

#include "fake_ui.h"

namespace {

class LogViewTest : public DialogFixture {};

TEST_F(LogViewTest, AfterARunTheBoxIsFullAndEndsWithTheLastLine) {
  typeInto(*dlg, ids::Primer1, kLambdaPrimer1);
  typeInto(*dlg, ids::Primer2, kLambdaPrimer2);
  // Two templates: a log of more lines than the box shows.
  ui.openManyAnswers.push_back({exampleFile("lambda.fa"), exampleFile("lambda.fa")});
  click(*dlg, ids::AddTemplate);
  ui.saveAnswers.push_back(tmp.filePath("result.txt"));
  click(*dlg, ids::ResultDataBrowse);
  click(*dlg, ids::StartPcr);
  ASSERT_TRUE(ui.messages.isEmpty()) << ui.messages.join('\n').toStdString();
  QTest::qWait(50);

  auto* log = dlg->controlAs<QPlainTextEdit>(ids::Log);
  ASSERT_TRUE(log->toPlainText().endsWith(QStringLiteral("Save Data..\t\tDone.\n")));
  const int lineSpacing = log->fontMetrics().lineSpacing();
  const int fit = log->viewport()->height() / lineSpacing;
  ASSERT_GE(fit, 2);
  const int blocks = log->document()->blockCount();
  ASSERT_GT(blocks, fit);
  // The line at the top of the box and the one at the bottom of its last
  // whole line.
  const int top = log->cursorForPosition(QPoint(4, 2)).blockNumber();
  const int bottom = log->cursorForPosition(QPoint(4, fit * lineSpacing - 2)).blockNumber();
  EXPECT_EQ(bottom - top, fit - 1) << "the box shows empty space below the text";
  // "Save Data..", the last line of text, is in view.
  EXPECT_GE(bottom, blocks - 2);
  EXPECT_LE(top, blocks - 2);
}

// The log growing while the user has part of it selected (to copy it)
// leaves the selection alone.
TEST_F(LogViewTest, AGrowingLogKeepsTheUsersSelection) {
  std::string text = "TAVO: Computing Procedure\r\n";
  for (int i = 0; i < 12; ++i) text += "Line " + std::to_string(i) + "..\tDone.\r\n";
  dlg->setLog(text);
  dlg->processPendingEvent();
  auto* log = dlg->controlAs<QPlainTextEdit>(ids::Log);
  QTextCursor selection(log->document()->findBlockByNumber(1));
  selection.select(QTextCursor::LineUnderCursor);
  log->setTextCursor(selection);
  const QString selected = log->textCursor().selectedText();
  ASSERT_EQ(selected, QStringLiteral("Line 0..\tDone."));

  dlg->setLog(text + "Save Data..\t\tDone.\r\n");
  dlg->processPendingEvent();
  EXPECT_TRUE(log->toPlainText().endsWith(QStringLiteral("Save Data..\t\tDone.\n")));
  EXPECT_EQ(log->textCursor().selectedText(), selected);
}

}  // namespace
