#include "app/manual_window.h"

#include <QAbstractTextDocumentLayout>
#include <QImage>
#include <QTextCursor>
#include <QTextFragment>
#include <QTextImageFormat>
#include <QTextTable>
#include <QDesktopServices>
#include <QEvent>
#include <QScrollBar>
#include <QShortcut>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QUrl>
#include <QVBoxLayout>

#include "app/window_placement.h"

namespace {

// A heading's anchor as links name it: lower case, blanks as hyphens, other
// punctuation left out.
QString anchorOf(const QString& heading) {
  QString out;
  for (QChar c : heading.toLower()) {
    if (c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('_'))
      out += c;
    else if (c == QLatin1Char(' '))
      out += QLatin1Char('-');
  }
  return out;
}

}  // namespace

QUrl ManualWindow::source() { return QUrl(QStringLiteral("qrc:/manual/manual.md")); }

ManualWindow::ManualWindow(QWidget* owner) : QWidget(owner, Qt::Window) {
  setWindowTitle(QStringLiteral("TAVO Help"));
  setObjectName(QStringLiteral("manual"));
  browser_ = new QTextBrowser(this);
  browser_->setOpenLinks(false);  // followed here: anchors and the web
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(browser_);
  browser_->document()->setDocumentMargin(fontMetrics().averageCharWidth() * 2);
  browser_->setSource(source(), QTextDocument::MarkdownResource);
  connect(browser_, &QTextBrowser::anchorClicked, this, &ManualWindow::follow);
  browser_->viewport()->installEventFilter(this);
  // Escape closes it, as it closes the program's other windows.
  auto* close = new QShortcut(QKeySequence::Cancel, this);
  connect(close, &QShortcut::activated, this, &QWidget::close);
  // About 110 characters of the text wide and 40 lines high.
  const QFontMetrics fm(browser_->font());
  resize(fm.averageCharWidth() * 130, fm.lineSpacing() * 42);
}

bool ManualWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == browser_->viewport() && event->type() == QEvent::Resize) fitPictures();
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
      const QImage image(QStringLiteral(":/manual/") + format.name());
      if (image.isNull()) continue;
      QTextCursor at(doc);
      at.setPosition(f.position());
      const QTextTable* table = at.currentTable();
      // A table's cells keep a little padding and spacing of their own.
      const qreal room = (table ? text / table->columns() - 12 : text) - 4;
      const qreal width = std::min<qreal>(image.width(), std::max<qreal>(room, 40));
      if (qFuzzyCompare(format.width(), width)) continue;
      format.setWidth(width);
      format.setHeight(image.height() * width / image.width());
      at.setPosition(f.position() + f.length(), QTextCursor::KeepAnchor);
      at.setCharFormat(format);
    }
  }
}

bool ManualWindow::showSection(const QString& fragment) {
  QTextDocument* doc = browser_->document();
  for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
    if (b.blockFormat().headingLevel() == 0 || anchorOf(b.text()) != fragment) continue;
    browser_->setTextCursor(QTextCursor(b));
    const qreal top = doc->documentLayout()->blockBoundingRect(b).top();
    browser_->verticalScrollBar()->setValue(static_cast<int>(top));
    return true;
  }
  return false;
}

void ManualWindow::follow(const QUrl& link) {
  if (link.isRelative() && link.path().isEmpty() && link.hasFragment()) {
    showSection(link.fragment());
    return;
  }
  if (link.scheme() == QLatin1String("http") || link.scheme() == QLatin1String("https"))
    QDesktopServices::openUrl(link);
}

ManualWindow* showManual(QWidget* owner) {
  auto* manual = owner ? owner->findChild<ManualWindow*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
  if (!manual) {
    manual = new ManualWindow(owner);
    if (owner) placeBesideMain(manual, owner);
  }
  manual->show();
  manual->raise();
  manual->activateWindow();
  return manual;
}
