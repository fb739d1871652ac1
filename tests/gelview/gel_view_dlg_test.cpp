// The viewer window: start-up, its menu commands and the bitmap export, with
// the file choosers and message boxes answered by the test.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <QAction>
#include <QDir>
#include <QEvent>
#include <QMenu>
#include <QMenuBar>
#include <QTemporaryDir>
#include <QTest>
#include <deque>

#include "../gel/menu_keys.h"
#include "gel_test_files.h"
#include "gelview/gel_view_app.h"
#include "gelview/gel_view_dlg.h"
#include "tests/gel/fifo_guard.h"

namespace {

struct Message {
  QString text;
  bool windowShown;
};

// Stands in for the user. Each chooser call takes the front answer of its queue, and messages are
// recorded in order instead of being shown, so no call waits for input.
class ScriptedPrompts : public GelViewPrompts {
 public:
  std::deque<QString> openAnswers, saveAnswers;
  std::vector<Message> messages;
  const QWidget* window = nullptr;

  QString chooseResultFile(QWidget*) override { return next(openAnswers); }
  QString chooseBitmapFile(QWidget*) override { return next(saveAnswers); }
  void showMessage(QWidget*, const QString& text) override {
    messages.push_back({text, window && window->isVisible()});
  }

 private:
  // An empty queue gives a null string, which the viewer takes as a cancelled chooser, so a test
  // cancels simply by queueing no answer.
  static QString next(std::deque<QString>& q) {
    if (q.empty()) return QString();
    QString s = q.front();
    q.pop_front();
    return s;
  }
};

// Counts the paints of the client area.
class PaintCounter : public QObject {
 public:
  int paints = 0;
  // Returning false passes the event on, so the client area still paints itself. The count also
  // rises for the paints that shown() causes through grab().
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++paints;
    return false;
  }
};

// Holds one viewer window and the answers it gets. A test calls start(), which builds and
// initializes the window, then show(); between the two it can look at what loading did before
// anything was visible.
class GelViewDlgTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  // Owned by dlg, which takes the prompts over when it is built. The pointer is good only as long
  // as that window, so each start() sets it again.
  ScriptedPrompts* prompts = nullptr;
  std::unique_ptr<CGelViewDlg> dlg;
  PaintCounter counter;

  QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }

  void start(const QString& commandLine) {
    auto p = std::make_unique<ScriptedPrompts>();
    prompts = p.get();
    dlg = std::make_unique<CGelViewDlg>(commandLine, std::move(p));
    prompts->window = dlg.get();
    dlg->initDialog();
  }
  void show() {
    dlg->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
    dlg->clientArea()->installEventFilter(&counter);
  }
  // What the client area shows, through its own paint.
  QImage shown() const { return dlg->clientArea()->grab().toImage(); }
  void trigger(int id) {
    QAction* a = dlg->action(id);
    ASSERT_NE(a, nullptr) << id;
    a->trigger();
  }
};

TEST_F(GelViewDlgTest, WindowMenuAndClientArea) {
  start(QString());
  show();
  EXPECT_EQ(dlg->windowTitle(), QStringLiteral("Lanora"));
  EXPECT_GE(dlg->clientArea()->width(), 400);
  EXPECT_GE(dlg->clientArea()->height(), 300);
  // Fixed frame.
  EXPECT_EQ(dlg->minimumSize(), dlg->maximumSize());

  QStringList menus;
  for (QAction* top : dlg->findChild<QMenuBar*>()->actions()) {
    QString entry = top->text() + ":";
    for (QAction* a : top->menu()->actions())
      entry += a->isSeparator() ? QStringLiteral(" -") : " " + a->text() + "=" + a->data().toString();
    menus << entry;
  }
  EXPECT_EQ(menus, (QStringList{
                       "&File: &Open...=57601 &Save As Bitmap...=57603 - E&xit=32771",
                       "&View: &Small Ladder=32772 &Large Ladder=32773",
                       "&Help: &About...=32774",
                   }));
  for (int id : {CGelViewDlg::kIdSmallLadder, CGelViewDlg::kIdLargeLadder})
    EXPECT_FALSE(dlg->action(id)->isCheckable());
  // "&About..." has no action.
  const QImage before = shown();
  trigger(CGelViewDlg::kIdAbout);
  EXPECT_TRUE(dlg->isVisible());
  EXPECT_TRUE(prompts->messages.empty());
  EXPECT_EQ(shown(), before);
}

TEST_F(GelViewDlgTest, StartedWithoutAFileShowsTheSmallLadderOnly) {
  start(QString());
  show();
  EXPECT_TRUE(prompts->messages.empty());
  EXPECT_FALSE(dlg->loaded());
  EXPECT_EQ(dlg->ladder(), ViewerLadder::Small);
  // Column 65 crosses the ladder's lane and column 115 the products' lane. With nothing loaded the
  // ladder still has a band on rows 29 and 30, while the product lane is white from top to bottom.
  const QImage picture = shown();
  EXPECT_EQ(picture, renderGelPicture(ViewerLadder::Small, BandList{}, false, picture.size()));
  EXPECT_EQ(darkRows(picture, 65, 29, 30), (std::vector<int>{29, 30}));
  EXPECT_TRUE(darkRows(picture, 115, 0, picture.height() - 1).empty());
}

TEST_F(GelViewDlgTest, CommandLineFileLoadsBeforeTheWindowShows) {
  // On the small ladder 1000 covers rows 112 and 113, and 3000 covers rows 29 and 30, since longer
  // products lie higher. darkRows goes from top to bottom, so 3000 comes first although the file
  // has it second.
  writeBytes(path("r.txt"), resultFileText({1000, 3000}));
  start(path("r.txt"));
  EXPECT_TRUE(dlg->loaded());
  EXPECT_EQ(dlg->bands().count, 2);
  show();
  const QImage picture = shown();
  EXPECT_EQ(darkRows(picture, 115, 0, 299), (std::vector<int>{29, 30, 112, 113}));
}

TEST_F(GelViewDlgTest, LoadMessagesComeBeforeTheWindow) {
  struct Case {
    const char* name;
    std::string text;  // empty name: no file
    QString message;
    bool loaded;
  };
  // A file that cannot be opened leaves loaded() false. One that opens but has a blank after the
  // header line is reported as the wrong format, yet counts as loaded, with no bands.
  const std::vector<Case> cases = {
      {"missing.txt", "", QStringLiteral("File Open Error"), false},
      {"blank.txt", std::string(kResultHeaderLine) + " \r\n1.000000\t1000\t1\r\n",
       QStringLiteral("File Format Dismatch"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.text.empty()) writeBytes(path(c.name), c.text);
    start(path(c.name));
    ASSERT_EQ(prompts->messages.size(), 1u);
    EXPECT_EQ(prompts->messages[0].text, c.message);
    EXPECT_FALSE(prompts->messages[0].windowShown);
    EXPECT_EQ(dlg->loaded(), c.loaded);
    EXPECT_EQ(dlg->bands().count, 0);
    show();
    EXPECT_TRUE(darkRows(shown(), 115, 0, 299).empty());
  }
}

// The window comes up, with the message before it, and can be closed.
TEST_F(GelViewDlgTest, ANamedPipeThatNothingWritesToIsReportedNotWaitedFor) {
  UnwrittenFifo fifo(path("pipe").toStdString());
  ASSERT_TRUE(fifo.made());
  start(QString::fromStdString(fifo.path()));
  EXPECT_FALSE(fifo.fired()) << "the viewer waited for a writer";
  ASSERT_EQ(prompts->messages.size(), 1u);
  EXPECT_EQ(prompts->messages[0].text, QStringLiteral("File Open Error"));
  EXPECT_FALSE(prompts->messages[0].windowShown);
  EXPECT_FALSE(dlg->loaded());
  show();
  trigger(CGelViewDlg::kIdExit);
  EXPECT_FALSE(dlg->isVisible());
}

TEST_F(GelViewDlgTest, CommandLineIsTheArgumentsJoinedByBlanks) {
  // The two halves of a quoted name come as separate arguments. Joining them with a blank, and
  // leaving out argv[0], gives the name back with its quotation marks.
  char a0[] = "lanora", a1[] = "\"my", a2[] = "result.txt\"";
  char* argv[] = {a0, a1, a2};
  EXPECT_EQ(CGelViewApp::commandLine(3, argv), QStringLiteral("\"my result.txt\""));
  EXPECT_EQ(CGelViewApp::commandLine(1, argv), QString());
  // Quotation marks stay part of the name.
  writeBytes(path("q.txt"), resultFileText({1000}));
  start("\"" + path("q.txt") + "\"");
  ASSERT_EQ(prompts->messages.size(), 1u);
  EXPECT_EQ(prompts->messages[0].text, QStringLiteral("File Open Error"));
}

TEST_F(GelViewDlgTest, LaddersRedrawAtOnceAndMoveTheProducts) {
  writeBytes(path("r.txt"), resultFileText({1000}));
  start(path("r.txt"));
  show();
  EXPECT_EQ(darkRows(shown(), 115, 0, 299), (std::vector<int>{112, 113}));

  // The count is taken after one shown() and checked before the next, since grab() paints too and
  // would hide a missing redraw.
  int paints = counter.paints;
  trigger(CGelViewDlg::kIdLargeLadder);
  EXPECT_GT(counter.paints, paints);  // painted before the command returned
  EXPECT_EQ(dlg->ladder(), ViewerLadder::Large);
  QImage picture = shown();
  // The same 1000 lies on rows 112 and 113 beside the small ladder and on 180 and 181 beside the
  // large one, so the products have to be placed anew with each change of ladder.
  EXPECT_EQ(darkRows(picture, 115, 0, 299), (std::vector<int>{180, 181}));
  EXPECT_EQ(picture, renderGelPicture(ViewerLadder::Large, dlg->bands(), true, picture.size()));

  paints = counter.paints;
  trigger(CGelViewDlg::kIdSmallLadder);
  EXPECT_GT(counter.paints, paints);
  EXPECT_EQ(dlg->ladder(), ViewerLadder::Small);
  EXPECT_EQ(darkRows(shown(), 115, 0, 299), (std::vector<int>{112, 113}));
}

TEST_F(GelViewDlgTest, OpenLoadsRedrawsAndKeepsTheTableWhenItFails) {
  writeBytes(path("a.txt"), resultFileText({1000, 200}));
  start(QString());
  show();

  // Cancelled: nothing changes.
  int paints = counter.paints;
  trigger(CGelViewDlg::kIdOpen);
  EXPECT_FALSE(dlg->loaded());
  EXPECT_TRUE(prompts->messages.empty());

  prompts->openAnswers.push_back(path("a.txt"));
  paints = counter.paints;
  trigger(CGelViewDlg::kIdOpen);
  EXPECT_GT(counter.paints, paints);
  EXPECT_TRUE(dlg->loaded());
  EXPECT_EQ(darkRows(shown(), 115, 0, 299), (std::vector<int>{112, 113, 232, 233}));

  // A file that cannot be opened: message, the earlier table stays.
  prompts->openAnswers.push_back(path("gone.txt"));
  // The failed open leaves the bands of a.txt in place. windowShown is true here, unlike at
  // start-up, as the command comes from a visible window.
  trigger(CGelViewDlg::kIdOpen);
  ASSERT_EQ(prompts->messages.size(), 1u);
  EXPECT_EQ(prompts->messages[0].text, QStringLiteral("File Open Error"));
  EXPECT_TRUE(prompts->messages[0].windowShown);
  EXPECT_EQ(darkRows(shown(), 115, 0, 299), (std::vector<int>{112, 113, 232, 233}));

  // A file of the wrong format empties it.
  writeBytes(path("bad.txt"), "Amp_Factor\r\n1.0\t1000\t1\r\n");
  // The header line is not the expected one. Unlike a failed open, this clears the bands of a.txt,
  // so the product lane goes white.
  prompts->openAnswers.push_back(path("bad.txt"));
  trigger(CGelViewDlg::kIdOpen);
  ASSERT_EQ(prompts->messages.size(), 2u);
  EXPECT_EQ(prompts->messages[1].text, QStringLiteral("File Format Dismatch"));
  EXPECT_TRUE(darkRows(shown(), 115, 0, 299).empty());
}

TEST_F(GelViewDlgTest, SaveAsBitmapWritesTheShownPicture) {
  writeBytes(path("r.txt"), resultFileText({3000, 1000, 450, 120}));
  start(path("r.txt"));
  show();
  for (int id : {CGelViewDlg::kIdSmallLadder, CGelViewDlg::kIdLargeLadder}) {
    SCOPED_TRACE(id);
    trigger(id);
    prompts->saveAnswers.push_back(path("gel.bmp"));
    trigger(CGelViewDlg::kIdSaveAsBitmap);
    EXPECT_TRUE(prompts->messages.empty());
    const QByteArray saved = readBytes(path("gel.bmp"));
    // An 8-bit bitmap of 400 by 300: 14 + 40 bytes of headers, 256 * 4 = 1024 of palette and
    // 120000 of pixels make 121078.
    ASSERT_EQ(saved.size(), 121078);
    EXPECT_EQ(saved, encodeGelBitmap(shown()));
    // The 3000 bp band at window row 30 (small ladder) is pixel row 269.
    if (id == CGelViewDlg::kIdSmallLadder) {
      // Bitmap rows are stored from the bottom up, so window row 30 is stored row 299 - 30 = 269,
      // and the byte is at 1078 + 269 * 400 + 115 = 108793.
      EXPECT_EQ(quint8(saved[1078 + 269 * 400 + 115]), 0);
    }
  }
  // Cancelled: nothing written.
  trigger(CGelViewDlg::kIdSaveAsBitmap);
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), (QStringList{"gel.bmp", "r.txt"}));
}

TEST_F(GelViewDlgTest, FailedSaveReportsAndLeavesTheEarlierFile) {
  start(QString());
  show();
  prompts->saveAnswers.push_back(path("no/folder/gel.bmp"));
  trigger(CGelViewDlg::kIdSaveAsBitmap);
  ASSERT_EQ(prompts->messages.size(), 1u);
  EXPECT_EQ(prompts->messages[0].text, QStringLiteral("File Open Error"));

  // The earlier file has 3000 bytes, well under the limit of 50000 set below, while the bitmap of
  // 121078 bytes goes past it, so the save cannot be completed.
  const std::string earlier(3000, 'e');
  writeBytes(path("old.bmp"), earlier);
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // Without this the kernel would end the test program with SIGXFSZ at a write past the limit;
  // with the signal ignored, the write fails with an error the viewer can report.
  const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  rlimit low = old;
  // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
  // again after the save.
  low.rlim_cur = 50000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &low), 0);
  prompts->saveAnswers.push_back(path("old.bmp"));
  trigger(CGelViewDlg::kIdSaveAsBitmap);
  // Limit and handler go back before anything is checked, because both hold for the whole process,
  // later tests included.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);
  ASSERT_EQ(prompts->messages.size(), 2u);
  EXPECT_TRUE(prompts->messages[1].text.contains(path("old.bmp")));
  EXPECT_EQ(readBytes(path("old.bmp")).toStdString(), earlier);
  // Hidden files are listed as well, so a half-written temporary file left behind would show up
  // here.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"old.bmp"});
}

TEST_F(GelViewDlgTest, ExitEscapeAndEnterCloseTheWindow) {
  // Each way needs an open window, so each gets a new one from start(). Return and the keypad's
  // Enter are different key codes in Qt and are tried separately.
  for (int way = 0; way < 4; ++way) {
    SCOPED_TRACE(way);
    start(QString());
    show();
    if (way == 0) trigger(CGelViewDlg::kIdExit);
    if (way == 1) QTest::keyClick(dlg.get(), Qt::Key_Escape);
    if (way == 2) QTest::keyClick(dlg.get(), Qt::Key_Return);
    if (way == 3) QTest::keyClick(dlg.get(), Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_FALSE(dlg->isVisible());
  }
}

}  // namespace

namespace {

using menukeys::Key;

struct ViewerMenuUse {
  const char* name;
  std::vector<Key> keys;
  ViewerLadder ladder = ViewerLadder::Small;  // what the keys did
};

void PrintTo(const ViewerMenuUse& m, std::ostream* os) { *os << m.name; }

class GelViewKeysTest : public ::testing::TestWithParam<ViewerMenuUse> {};

// Escape closes the viewer also after its menu bar was used from the
// keyboard; the keys go in through the window system, as a user types them.
TEST_P(GelViewKeysTest, EscapeClosesAfterKeyboardMenuUse) {
  auto prompts = std::make_unique<ScriptedPrompts>();
  CGelViewDlg dlg(QString(), std::move(prompts));
  dlg.initDialog();
  dlg.show();
  dlg.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
  for (const Key& k : GetParam().keys) menukeys::type(dlg, k);
  // Checked before the last Escape: no menu is open and the window is still there, so it is that
  // key that closes the window.
  ASSERT_EQ(QApplication::activePopupWidget(), nullptr);
  ASSERT_TRUE(dlg.isVisible());
  EXPECT_EQ(dlg.ladder(), GetParam().ladder);
  menukeys::type(dlg, {Qt::Key_Escape});
  EXPECT_FALSE(dlg.isVisible());
  EXPECT_EQ(dlg.result(), QDialog::Rejected);
  menukeys::closeMenus();
}

// Alt+V opens the View menu and L picks the large ladder. In the last row the first Escape closes
// the File menu and the second leaves the menu bar, so neither may close the window.
const ViewerMenuUse kViewerMenuUses[] = {
    {"nothing", {}},
    {"AltAloneThenEscape", {{Qt::Key_Alt, Qt::AltModifier}, {Qt::Key_Escape}}},
    {"LargeLadderFromTheKeyboard", {{Qt::Key_V, Qt::AltModifier}, {Qt::Key_L}}, ViewerLadder::Large},
    {"FileMenuOpenedAndLeft", {{Qt::Key_F, Qt::AltModifier}, {Qt::Key_Escape}, {Qt::Key_Escape}}},
};

TEST(GelViewMenuBar, ShowsWhereTheKeyboardIsAndTakesF10) {
  CGelViewDlg dlg(QString(), std::make_unique<ScriptedPrompts>());
  dlg.initDialog();
  dlg.show();
  dlg.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
  menukeys::walkMenuBar(dlg, dlg.findChild<QMenuBar*>(), Qt::Key_V);
  EXPECT_EQ(dlg.result(), QDialog::Rejected);
}

// GoogleTest builds the test names from these, so a name in the table must not contain blanks.
INSTANTIATE_TEST_SUITE_P(Ways, GelViewKeysTest, ::testing::ValuesIn(kViewerMenuUses),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
