// The Help window: the built-in documents and their links, links followed by
// a click and by Enter, the search and the keys that move through the text.
#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>

#include "../gel/menu_keys.h"
#include "app/manual_window.h"

namespace {

QString resourceText(const QString& name) {
  QFile in(QStringLiteral(":/manual/") + name);
  if (!in.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(in.readAll());
}

struct Link {
  QString href;
  int position;  // of its first character in the document
};

std::vector<Link> linksOf(const QTextDocument& doc) {
  std::vector<Link> out;
  QString previous;  // the link of the fragment before, when it was one
  for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      const QTextFragment f = it.fragment();
      const QString href = f.charFormat().isAnchor() ? f.charFormat().anchorHref() : QString();
      if (!href.isEmpty() && href != previous) out.push_back({href, f.position()});
      previous = href;
    }
    previous.clear();
  }
  return out;
}

// Every link of every built-in document leads somewhere the Help window can
// show: a heading of the same document, another built-in document (at one of
// its headings), or the web. A renamed heading or a link to a file that is
// not built in shows up here, not as a dead link in the window.
TEST(ManualDocuments, EveryLinkLeadsToAHeadingOfABuiltInDocument) {
  std::map<QString, std::unique_ptr<QTextDocument>> docs;
  for (const QString& name : ManualWindow::documents()) {
    const QString text = resourceText(name);
    ASSERT_FALSE(text.isEmpty()) << name.toStdString() << " is not built in";
    docs[name] = std::make_unique<QTextDocument>();
    docs[name]->setMarkdown(text);
  }
  int fragments = 0;
  for (const auto& [name, doc] : docs) {
    const QUrl base(QStringLiteral("qrc:/manual/") + name);
    for (const Link& link : linksOf(*doc)) {
      const QUrl to = base.resolved(QUrl(link.href));
      const std::string where = name.toStdString() + ": " + link.href.toStdString();
      if (to.scheme() == "http" || to.scheme() == "https") continue;
      ASSERT_EQ(to.scheme(), "qrc") << where;
      const QString target = to.path().section(QLatin1Char('/'), -1);
      ASSERT_TRUE(docs.count(target) && to.path() == "/manual/" + target)
          << where << " leads to a file the Help window does not have";
      if (to.hasFragment()) {
        ++fragments;
        EXPECT_GE(ManualWindow::headingPosition(*docs[target], to.fragment()), 0)
            << where << ": no such heading in " << target.toStdString();
      }
    }
    // The pictures a document shows are built in beside it.
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
      for (auto it = b.begin(); !it.atEnd(); ++it)
        if (it.fragment().charFormat().isImageFormat()) {
          const QString picture = it.fragment().charFormat().toImageFormat().name();
          EXPECT_FALSE(QImage(":/manual/" + picture).isNull())
              << name.toStdString() << " shows " << picture.toStdString();
        }
  }
  EXPECT_GE(fragments, 20) << "the manual's contents and cross references";
}

// The manual is for users: what they run and see, not how it is built.
TEST(ManualDocuments, TheManualHoldsNoBuildNotes) {
  const QString manual = resourceText("manual.md");
  for (const char* word : {"apt-get", "sudo", "cmake", "run-example.sh", "scripts/", ".cpp", ".h`"})
    EXPECT_FALSE(manual.contains(QLatin1String(word))) << word;
  QTextDocument doc;
  doc.setMarkdown(manual);
  QStringList headings;
  for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
    if (b.blockFormat().headingLevel() > 0) headings << b.text();
  for (const char* h : {"The desktop program", "The gel viewer", "The command line (tavo-cli)"})
    EXPECT_TRUE(headings.contains(h)) << h;
}

TEST(ManualDocuments, AnchorsAreTheWebRenderersOnes) {
  const std::pair<const char*, const char*> cases[] = {
      {"Quick start", "quick-start"},
      {"The command line (tavo-cli)", "the-command-line-tavo-cli"},
      {"tavo-cli --help", "tavo-cli---help"},
      {"Measured: a human-sized genome", "measured-a-human-sized-genome"},
      {"What's new, 2.0_beta", "whats-new-20_beta"},
  };
  for (const auto& [heading, anchor] : cases) EXPECT_EQ(ManualWindow::anchorOf(heading), anchor);
}

class ManualWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    manual.resize(900, 500);
    manual.show();
    manual.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&manual));
    browser = manual.browser();
    bar = browser->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
  }

  QTextDocument* doc() const { return browser->document(); }

  // The top of the heading an anchor names, in the document's coordinates.
  int headingTop(const QString& fragment) const {
    const int at = ManualWindow::headingPosition(*doc(), fragment);
    EXPECT_GE(at, 0) << fragment.toStdString();
    return static_cast<int>(doc()->documentLayout()->blockBoundingRect(doc()->findBlock(at)).top());
  }

  // The first link of the shown document to href.
  Link link(const QString& href) const {
    for (const Link& l : linksOf(*doc()))
      if (l.href == href) return l;
    ADD_FAILURE() << "no link to " << href.toStdString();
    return {href, -1};
  }

  // Where a link's second character stands in the viewport (on screen).
  QPoint onScreen(const Link& l) const {
    QTextCursor at(doc());
    at.setPosition(l.position + 1);
    const QRect left = browser->cursorRect(at);
    at.setPosition(l.position + 2);
    const QRect right = browser->cursorRect(at);
    return QPoint((left.center().x() + right.center().x()) / 2, left.center().y());
  }

  void type(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    menukeys::type(manual, menukeys::Key{key, modifiers});
  }

  ManualWindow manual{nullptr};
  QTextBrowser* browser = nullptr;
  QScrollBar* bar = nullptr;
};

// A click on a link of the contents line brings its heading to the top of the
// view, whatever address the browser resolved the link to.
TEST_F(ManualWindowTest, AClickOnALinkBringsItsHeadingToTheTop) {
  for (const char* fragment : {"the-result-file", "the-gel-viewer"}) {
    bar->setValue(0);
    const Link target = link(QStringLiteral("#") + fragment);
    const QPoint point = onScreen(target);
    ASSERT_TRUE(browser->viewport()->rect().contains(point)) << fragment;
    EXPECT_EQ(browser->anchorAt(point), target.href);
    QTest::mouseClick(browser->viewport(), Qt::LeftButton, Qt::NoModifier, point);
    EXPECT_GT(bar->value(), 0) << fragment;
    EXPECT_NEAR(bar->value(), headingTop(fragment), 1) << fragment;
  }
}

// Tab moves to a link, Enter follows it; Alt+Left comes back.
TEST_F(ManualWindowTest, EnterOnAFocusedLinkFollowsIt) {
  bar->setValue(0);
  browser->setFocus();
  const QString href = QStringLiteral("#how-the-score-and-pa-work");
  int tabs = 0;
  while (browser->textCursor().charFormat().anchorHref() != href && tabs < 40) {
    type(Qt::Key_Tab);
    ++tabs;
  }
  ASSERT_EQ(browser->textCursor().charFormat().anchorHref(), href);
  ASSERT_TRUE(browser->hasFocus());
  type(Qt::Key_Return);
  EXPECT_NEAR(bar->value(), headingTop("how-the-score-and-pa-work"), 1);

  // A link to another of the built-in documents opens it, at its heading.
  ASSERT_TRUE(manual.open(QUrl("qrc:/manual/formats.md#the-primer-panel")));
  EXPECT_EQ(browser->source().path(), "/manual/formats.md");
  EXPECT_NEAR(bar->value(), headingTop("the-primer-panel"), 1);
  type(Qt::Key_Left, Qt::AltModifier);
  EXPECT_EQ(browser->source().path(), "/manual/manual.md");
  EXPECT_NEAR(bar->value(), headingTop("how-the-score-and-pa-work"), 1);
  // Nowhere to go: the view stays.
  const int before = bar->value();
  EXPECT_FALSE(manual.open(QUrl("#no-such-heading")));
  EXPECT_FALSE(manual.open(QUrl("../README.md")));
  EXPECT_EQ(browser->source().path(), "/manual/manual.md");
  EXPECT_EQ(bar->value(), before);
}

// Ctrl+F opens the search; Enter and F3 find the next place, Shift+Enter and
// Shift+F3 the one before, around the end of the text; Escape leaves the
// search, and a second Escape closes the window.
TEST_F(ManualWindowTest, SearchFindsTheNextAndThePreviousPlace) {
  const QString word = QStringLiteral("ladder");
  std::vector<int> places;
  for (QTextCursor c = doc()->find(word); !c.isNull(); c = doc()->find(word, c))
    places.push_back(c.selectionStart());
  ASSERT_GE(places.size(), 3u);

  type(Qt::Key_F, Qt::ControlModifier);
  ASSERT_TRUE(manual.findField()->isVisible());
  ASSERT_TRUE(manual.findField()->hasFocus());
  QTest::keyClicks(manual.findField(), word);
  const auto at = [&] { return browser->textCursor().selectionStart(); };
  EXPECT_EQ(at(), places[0]);
  EXPECT_EQ(browser->textCursor().selectedText().toLower(), word);
  type(Qt::Key_Return);
  EXPECT_EQ(at(), places[1]);
  type(Qt::Key_F3);
  EXPECT_EQ(at(), places[2]);
  type(Qt::Key_Return, Qt::ShiftModifier);
  EXPECT_EQ(at(), places[1]);
  type(Qt::Key_F3, Qt::ShiftModifier);
  EXPECT_EQ(at(), places[0]);
  // Before the first place comes the last; the view follows.
  type(Qt::Key_F3, Qt::ShiftModifier);
  EXPECT_EQ(at(), places.back());
  EXPECT_TRUE(browser->viewport()->rect().intersects(browser->cursorRect()));
  EXPECT_GT(bar->value(), 0);
  // A text that is nowhere leaves the place as it was.
  manual.findField()->setText("no such words in the manual");
  EXPECT_FALSE(manual.findNext());
  EXPECT_EQ(at(), places.back());

  type(Qt::Key_Escape);
  EXPECT_FALSE(manual.findField()->isVisible());
  EXPECT_TRUE(manual.isVisible());
  type(Qt::Key_Escape);
  EXPECT_FALSE(manual.isVisible());
}

TEST_F(ManualWindowTest, CtrlEndAndCtrlHomeGoToTheEndAndTheStart) {
  browser->setFocus();
  bar->setValue(0);
  type(Qt::Key_End, Qt::ControlModifier);
  EXPECT_EQ(bar->value(), bar->maximum());
  EXPECT_TRUE(browser->textCursor().atEnd());
  type(Qt::Key_Home, Qt::ControlModifier);
  EXPECT_EQ(bar->value(), 0);
  EXPECT_TRUE(browser->textCursor().atStart());
  // From the start, Tab reaches the first link again.
  type(Qt::Key_Tab);
  EXPECT_EQ(browser->textCursor().charFormat().anchorHref(), linksOf(*doc()).front().href);
  type(Qt::Key_PageDown);
  EXPECT_GT(bar->value(), 0);
}

}  // namespace
