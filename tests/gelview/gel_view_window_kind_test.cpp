// The viewer's window is the program's main window: a top-level window of
// its own (window managers give it a task-bar button and let it be restored
// after minimizing), not a dialog that stands for another window.
#include <gtest/gtest.h>

#include <QTest>
#include <QWindow>

#include "gelview/gel_view_dlg.h"

namespace {

TEST(GelViewWindowKind, IsATopLevelWindowWithAMinimizeBoxAndNoMaximizeBox) {
  CGelViewDlg dlg{QString()};
  dlg.initDialog();
  dlg.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
  QWindow* window = dlg.windowHandle();
  ASSERT_NE(window, nullptr);
  // A dialog-type window without an owner is marked as transient for the
  // application's group, which task bars leave out.
  EXPECT_EQ(window->type(), Qt::Window);
  EXPECT_EQ(window->transientParent(), nullptr);
  const Qt::WindowFlags flags = window->flags();
  EXPECT_TRUE(flags & Qt::WindowTitleHint);
  EXPECT_TRUE(flags & Qt::WindowSystemMenuHint);
  EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
  EXPECT_EQ(dlg.minimumSize(), dlg.maximumSize());
}

}  // namespace
