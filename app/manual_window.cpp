/*
 * Shows Markdown documents from the resources in a text browser that does not open links by
 * itself: a click goes through follow to open, which checks the target before it loads it or hands
 * it to the desktop. Headings are found by comparing the anchor made from their text with the
 * link's fragment, both for that check and for scrolling. Searches and section jumps share the
 * browser's text cursor, so a search goes on from the section last shown. Pictures are fitted
 * again when the document changes or the viewport is resized.
 */
#include "app/manual_window.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QDesktopServices>
#include <QEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QShortcut>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextImageFormat>
#include <QTextTable>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "app/window_placement.h"

namespace {

// Where the documents and their pictures are among the resources.
constexpr char kFolder[] = ":/manual/";

// A built-in document's resource path for a resolved qrc: address, or an
// empty string when the address names none.
QString documentPath(const QUrl& url) {
  if (url.scheme() != QLatin1String("qrc")) return {};
  // The resource system names the same file with a bare colon: "qrc:/manual/cli.md" becomes
  // ":/manual/cli.md". The fragment is no part of path(), so it does not disturb the test of the
  // ending.
  const QString path = QLatin1Char(':') + url.path();
  if (!path.startsWith(QLatin1String(kFolder)) || !path.endsWith(QLatin1String(".md"))) return {};
  return QFile::exists(path) ? path : QString();
}

}  // namespace

QUrl ManualWindow::source() { return QUrl(QStringLiteral("qrc:/manual/manual.md")); }

QStringList ManualWindow::documents() {
  return {QStringLiteral("manual.md"), QStringLiteral("cli.md"), QStringLiteral("formats.md"),
          QStringLiteral("deviations.md")};
}

// Each blank gives its own hyphen and runs are not joined, so "Pa / Iup" becomes "pa--iup": the
// slash drops out and both blanks stay.
QString ManualWindow::anchorOf(const QString& heading) {
  QString out;
  for (QChar c : heading.toLower()) {
    if (c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('_'))
      out += c;
    else if (c == QLatin1Char(' '))
      out += QLatin1Char('-');
  }
  return out;
}

int ManualWindow::headingPosition(const QTextDocument& doc, const QString& fragment) {
  // Ordinary paragraphs have heading level 0 and are passed over. Where two headings share an
  // anchor, the first one wins.
  for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
    if (b.blockFormat().headingLevel() > 0 && anchorOf(b.text()) == fragment) return b.position();
  return -1;
}

ManualWindow::ManualWindow(QWidget* owner) : QWidget(owner, Qt::Window) {
  setWindowTitle(QStringLiteral("TAVO Help"));
  setObjectName(QStringLiteral("manual"));
  browser_ = new QTextBrowser(this);
  browser_->setOpenLinks(false);  // followed here: the documents and the web
  browser_->document()->setDocumentMargin(fontMetrics().averageCharWidth() * 2);

  // The search field, under the text while a search is on.
  findBar_ = new QWidget(this);
  auto* bar = new QHBoxLayout(findBar_);
  const int gap = fontMetrics().averageCharWidth();
  bar->setContentsMargins(gap, gap / 2, gap, gap / 2);
  auto* label = new QLabel(QStringLiteral("F&ind:"), findBar_);
  findField_ = new QLineEdit(findBar_);
  findField_->setObjectName(QStringLiteral("find"));
  label->setBuddy(findField_);
  auto* previous = new QToolButton(findBar_);
  previous->setText(QStringLiteral("Previous"));
  previous->setToolTip(QStringLiteral("Shift+F3"));
  auto* next = new QToolButton(findBar_);
  next->setText(QStringLiteral("Next"));
  next->setToolTip(QStringLiteral("F3"));
  findStatus_ = new QLabel(findBar_);
  bar->addWidget(label);
  bar->addWidget(findField_, 1);
  bar->addWidget(previous);
  bar->addWidget(next);
  bar->addWidget(findStatus_, 1);
  findBar_->hide();

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(browser_);
  layout->addWidget(findBar_);

  // Loaded before sourceChanged is connected, so this first document gets its pictures fitted by
  // the viewport's resize event instead.
  browser_->setSource(source(), QTextDocument::MarkdownResource);
  connect(browser_, &QTextBrowser::anchorClicked, this, &ManualWindow::follow);
  connect(browser_, &QTextBrowser::sourceChanged, this, &ManualWindow::fitPictures);
  // Installed only now because eventFilter reads both browser_ and findField_, which have to be
  // set by then.
  browser_->viewport()->installEventFilter(this);
  findField_->installEventFilter(this);
  connect(findField_, &QLineEdit::textEdited, this, [this] {
    // Typing searches again from where the last match began.
    QTextCursor at = browser_->textCursor();
    // Collapses the selection to its start. A forward search begins behind the selection, so with
    // "pri" selected, typing "m" would otherwise skip the "prim" at that very place.
    at.setPosition(at.selectionStart());
    browser_->setTextCursor(at);
    findNext();
  });
  connect(next, &QToolButton::clicked, this, [this] { findNext(false); });
  connect(previous, &QToolButton::clicked, this, [this] { findNext(true); });

  // The shortcut is a child of the widget it is bound to and goes away with it; the context
  // decides where the focus must be for it to fire.
  auto key = [this](const QKeySequence& keys, QWidget* on, Qt::ShortcutContext context, auto slot) {
    auto* s = new QShortcut(keys, on);
    s->setContext(context);
    connect(s, &QShortcut::activated, this, slot);
  };
  // Escape leaves the search field, or else closes the window, as it closes
  // the program's other windows.
  key(QKeySequence::Cancel, this, Qt::WindowShortcut, [this] { escape(); });
  key(QKeySequence::Find, this, Qt::WindowShortcut, [this] { startFind(); });
  key(QKeySequence::FindNext, this, Qt::WindowShortcut, [this] { findNext(false); });
  key(QKeySequence::FindPrevious, this, Qt::WindowShortcut, [this] { findNext(true); });
  // A read-only text browser scrolls with Home and End but leaves Ctrl+Home
  // and Ctrl+End to an editor's cursor, which it does not move.
  key(QKeySequence(Qt::CTRL | Qt::Key_Home), browser_, Qt::WidgetWithChildrenShortcut,
      [this] { toStart(); });
  // Bound to the browser and not to the window, so that in the search field these keys keep their
  // meaning for editing the line.
  key(QKeySequence(Qt::CTRL | Qt::Key_End), browser_, Qt::WidgetWithChildrenShortcut,
      [this] { toEnd(); });

  browser_->setFocus();
  // About 110 characters of the text wide and 40 lines high.
  const QFontMetrics fm(browser_->font());
  resize(fm.averageCharWidth() * 130, fm.lineSpacing() * 42);
}

bool ManualWindow::eventFilter(QObject* watched, QEvent* event) {
  // The viewport already has its new width when this event arrives. The event is not consumed, so
  // the browser still handles it.
  if (watched == browser_->viewport() && event->type() == QEvent::Resize) fitPictures();
  if (watched == findField_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      findNext(key->modifiers() & Qt::ShiftModifier);
      return true;
    }
  }
  return false;
}

void ManualWindow::fitPictures() {
  QTextDocument* doc = browser_->document();
  const qreal text = browser_->viewport()->width() - 2 * doc->documentMargin();
  for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      const QTextFragment f = it.fragment();
      if (!f.charFormat().isImageFormat()) continue;
      QTextImageFormat format = f.charFormat().toImageFormat();
      // The picture is read again for its natural size, because the format holds only the width
      // set last. That lets a shrunken picture grow back when the window is widened.
      const QImage image(QLatin1Char(':') + browser_->source().resolved(QUrl(format.name())).path());
      if (image.isNull()) continue;
      QTextCursor at(doc);
      at.setPosition(f.position());
      const QTextTable* table = at.currentTable();
      // A table's cells keep a little padding and spacing of their own.
      const qreal room = (table ? text / table->columns() - 12 : text) - 4;
      // Never wider than the picture itself. The floor of 40 keeps a very narrow window from
      // giving a zero or negative width.
      const qreal width = std::min<qreal>(image.width(), std::max<qreal>(room, 40));
      // A picture that already fits is left alone, since setting its format would make the
      // document lay out again for nothing.
      if (qFuzzyCompare(format.width(), width)) continue;
      format.setWidth(width);
      // Keeps the proportions: 800 by 400 shown at a width of 200 becomes 100 high.
      format.setHeight(image.height() * width / image.width());
      at.setPosition(f.position() + f.length(), QTextCursor::KeepAnchor);
      at.setCharFormat(format);
    }
  }
}

bool ManualWindow::showSection(const QString& fragment) {
  QTextDocument* doc = browser_->document();
  const int at = headingPosition(*doc, fragment);
  if (at < 0) return false;
  const QTextBlock block = doc->findBlock(at);
  // Puts the cursor on the heading too, so that findNext starts from this section.
  browser_->setTextCursor(QTextCursor(block));
  // The whole text laid out first, so that the scroll bar reaches every heading.
  doc->documentLayout()->documentSize();
  const qreal top = doc->documentLayout()->blockBoundingRect(block).top();
  // The scroll bar limits the value to its range, so a heading near the end of the text may stay
  // below the top of the view.
  browser_->verticalScrollBar()->setValue(static_cast<int>(top));
  return true;
}

bool ManualWindow::open(const QUrl& link) {
  // The browser hands over links resolved against the shown document
  // ("qrc:/manual/manual.md#quick-start"); a bare "#quick-start" is resolved
  // here the same way.
  const QUrl to = browser_->source().resolved(link);
  const QString scheme = to.scheme();
  if (scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
      scheme == QLatin1String("mailto"))
    return QDesktopServices::openUrl(to);
  // Other schemes and documents that are not built in end here, with the view unchanged.
  if (documentPath(to).isEmpty()) return false;
  const QString fragment = to.fragment();
  const bool here = to.path() == browser_->source().path();
  // A missing heading can be told beforehand only in the shown document. For another document it
  // shows after loading: the document then stays open and the result is still false.
  if (here && !fragment.isEmpty() && headingPosition(*browser_->document(), fragment) < 0)
    return false;
  // Through setSource, so that Alt+Left comes back to where the link was.
  browser_->setSource(to, QTextDocument::MarkdownResource);
  // Runs after setSource because it looks the heading up in the document now loaded.
  return fragment.isEmpty() || showSection(fragment);
}

void ManualWindow::follow(const QUrl& link) { open(link); }

void ManualWindow::startFind() {
  findBar_->show();
  findField_->setFocus(Qt::ShortcutFocusReason);
  // With the old text selected, typing replaces it, while Enter repeats the search.
  findField_->selectAll();
}

bool ManualWindow::findNext(bool backward) {
  const QString text = findField_->text();
  // With nothing to search for, F3 acts like Ctrl+F and brings up the field.
  if (text.isEmpty()) {
    findStatus_->clear();
    startFind();
    return false;
  }
  // No case flag is set in either direction, so upper and lower case match each other.
  const QTextDocument::FindFlags flags =
      backward ? QTextDocument::FindBackward : QTextDocument::FindFlags();
  bool found = browser_->find(text, flags);
  if (!found) {
    // From the other end of the document, keeping the place when it is nowhere.
    const QTextCursor was = browser_->textCursor();
    QTextCursor from(browser_->document());
    from.movePosition(backward ? QTextCursor::End : QTextCursor::Start);
    browser_->setTextCursor(from);
    found = browser_->find(text, flags);
    if (!found) browser_->setTextCursor(was);
  }
  findStatus_->setText(found ? QString() : QStringLiteral("Not found"));
  return found;
}

void ManualWindow::toStart() {
  // The cursor moves along with the view, so that the next search starts from here as well.
  QTextCursor at(browser_->document());
  at.movePosition(QTextCursor::Start);
  browser_->setTextCursor(at);
  browser_->verticalScrollBar()->setValue(browser_->verticalScrollBar()->minimum());
}

void ManualWindow::toEnd() {
  QTextCursor at(browser_->document());
  at.movePosition(QTextCursor::End);
  browser_->setTextCursor(at);
  // Asking for the size completes the layout; before that, the scroll bar's maximum may cover only
  // the part laid out so far.
  browser_->document()->documentLayout()->documentSize();
  browser_->verticalScrollBar()->setValue(browser_->verticalScrollBar()->maximum());
}

void ManualWindow::escape() {
  // An open search bar is not enough: with the focus in the text, Escape closes the window.
  if (findBar_->isVisible() && findBar_->isAncestorOf(QApplication::focusWidget())) {
    findBar_->hide();
    findStatus_->clear();
    browser_->setFocus();
    return;
  }
  // Closing only hides the window, as it is not set to be deleted on close, so showManual can
  // bring it back with its document and place.
  close();
}

ManualWindow* showManual(QWidget* owner) {
  // An empty name matches any child of this type. Without an owner there is nothing to look
  // through, and each call makes a new window.
  auto* manual = owner ? owner->findChild<ManualWindow*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
  if (!manual) {
    manual = new ManualWindow(owner);
    // Placed only when created; later calls leave the window where the user moved it.
    if (owner) placeBesideMain(manual, owner);
  }
  manual->show();
  manual->raise();
  manual->activateWindow();
  return manual;
}
