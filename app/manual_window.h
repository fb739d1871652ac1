// The program's manual, built into it from the README's sections for users
// (quick start, the dialog, the gel window, the result file, the score and
// Pa), in a window of its own.
#pragma once

#include <QWidget>

class QTextBrowser;
class QUrl;

class ManualWindow : public QWidget {
  Q_OBJECT

 public:
  // A window of its own, owned by owner (so that it takes input while a
  // modal owner is open).
  explicit ManualWindow(QWidget* owner);

  QTextBrowser* browser() const { return browser_; }

  // Scrolls to the heading a "#fragment" link names; false when there is none.
  bool showSection(const QString& fragment);

  // The manual's source, a Markdown text among the program's resources.
  static QUrl source();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void follow(const QUrl& link);
  // Shrinks pictures wider than their room (the text's width, or their
  // table column's) to that room.
  void fitPictures();

  QTextBrowser* browser_;
};

// Shows the owner's manual window, opening it the first time.
ManualWindow* showManual(QWidget* owner);
