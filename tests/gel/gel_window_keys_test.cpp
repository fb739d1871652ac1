// Escape hides the gel window also after its menu bar has been used from the
// keyboard; the keys go in through the window system, as a user types them.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "gel/gel_window.h"
#include "menu_keys.h"

namespace {

using menukeys::Key;

struct MenuUse {
  const char* name;
  std::vector<Key> keys;
  int bands = 0;   // what the keys did: the bands drawn
  int ladder = 0;  // and the ladder chosen
};

void PrintTo(const MenuUse& m, std::ostream* os) { *os << m.name; }

class GelWindowKeysTest : public ::testing::TestWithParam<MenuUse> {};

TEST_P(GelWindowKeysTest, EscapeHidesAfterKeyboardMenuUse) {
  QTemporaryDir tmp;
  const QString path = tmp.filePath("result.txt");
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("Amp_Factor\tLength\r\n0.9\t500\t1\r\n#\r\n");
  f.close();

  CGelDlg gel;
  QStringList messages;
  gel.setMessageSink([&](const QString& text) { messages << text; });
  gel.setFilePath(path);
  for (int round = 0; round < 2; ++round) {  // a second showing behaves the same
    SCOPED_TRACE(round);
    gel.show();
    gel.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&gel));
    for (const Key& k : GetParam().keys) menukeys::type(gel, k);
    ASSERT_EQ(QApplication::activePopupWidget(), nullptr);
    ASSERT_TRUE(gel.isVisible());
    EXPECT_EQ(gel.bands().count, GetParam().bands);
    EXPECT_EQ(gel.ladder(), GetParam().ladder);
    menukeys::type(gel, {Qt::Key_Escape});
    EXPECT_FALSE(gel.isVisible());
    menukeys::closeMenus();
  }
  EXPECT_TRUE(messages.isEmpty());
}

const MenuUse kMenuUses[] = {
    {"nothing", {}},
    {"AltAloneThenEscape", {{Qt::Key_Alt, Qt::AltModifier}, {Qt::Key_Escape}}},
    {"AltAloneTwice", {{Qt::Key_Alt, Qt::AltModifier}, {Qt::Key_Alt, Qt::AltModifier}}},
    {"RunGelFromTheKeyboard", {{Qt::Key_L, Qt::AltModifier}, {Qt::Key_R}}, 1},
    {"MarkersOpenedAndLeft", {{Qt::Key_M, Qt::AltModifier}, {Qt::Key_Escape}, {Qt::Key_Escape}}},
    {"LadderChosenWithArrows",
     {{Qt::Key_M, Qt::AltModifier}, {Qt::Key_Down}, {Qt::Key_Return}},
     0,
     1},
};

TEST(GelWindowMenuBar, ShowsWhereTheKeyboardIsAndTakesF10) {
  CGelDlg gel;
  gel.show();
  gel.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&gel));
  menukeys::walkMenuBar(gel, gel.menuBar(), Qt::Key_M);
}

INSTANTIATE_TEST_SUITE_P(Ways, GelWindowKeysTest, ::testing::ValuesIn(kMenuUses),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
