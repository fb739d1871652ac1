// The program's manual in a window of its own: docs/manual.md and the
// documents it links to (the command-line reference, the file formats, the
// deviations), built into the program with their pictures. Links move within
// and between them (by click, or Tab and Enter; Alt+Left goes back), Ctrl+F
// finds text (Enter or F3 the next place, Shift+Enter or Shift+F3 the one
// before), Ctrl+Home and Ctrl+End go to the start and the end.
#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;
class QTextBrowser;
class QTextDocument;
class QUrl;

class ManualWindow : public QWidget {
  Q_OBJECT

 public:
  // A window of its own, owned by owner (so that it takes input while a
  // modal owner is open).
  explicit ManualWindow(QWidget* owner);

  QTextBrowser* browser() const { return browser_; }
  QLineEdit* findField() const { return findField_; }

  // Scrolls the shown document to the heading a "#fragment" link names, the
  // heading at the top of the view; false when there is none.
  bool showSection(const QString& fragment);

  // Follows a link as a click on it does: a heading of the shown document, or
  // another of the built-in documents (at its heading, when the link names
  // one); a web address opens in the desktop's browser. False when the link
  // leads nowhere.
  bool open(const QUrl& link);

  // Shows the search field (Ctrl+F).
  void startFind();
  // Selects the next (or previous) place of the search field's text from the
  // cursor, wrapping around the document; false when the text is nowhere.
  bool findNext(bool backward = false);

  // The manual's source, a Markdown text among the program's resources, and
  // the names of the documents built in beside it.
  static QUrl source();
  static QStringList documents();
  // A heading's anchor as links name it: lower case, blanks as hyphens, other
  // punctuation left out (the rule of the web's Markdown renderers).
  static QString anchorOf(const QString& heading);
  // The heading of doc whose anchor is fragment, or -1.
  static int headingPosition(const QTextDocument& doc, const QString& fragment);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void follow(const QUrl& link);
  void toStart();
  void toEnd();
  void escape();
  // Shrinks pictures wider than their room (the text's width, or their
  // table column's) to that room.
  void fitPictures();

  QTextBrowser* browser_;
  QWidget* findBar_;
  QLineEdit* findField_;
  QLabel* findStatus_;
};

// Shows the owner's manual window, opening it the first time.
ManualWindow* showManual(QWidget* owner);
