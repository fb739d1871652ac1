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

 private:
  void follow(const QUrl& link);

  QTextBrowser* browser_;
};

// Shows the owner's manual window, opening it the first time.
ManualWindow* showManual(QWidget* owner);
