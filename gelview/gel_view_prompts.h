// The file choosers and message boxes of the gel viewer, behind an interface
// so tests can answer them.
#pragma once

#include <QString>

class QWidget;

class GelViewPrompts {
 public:
  virtual ~GelViewPrompts() = default;
  // "&Open...": the chosen path, or an empty string when cancelled.
  virtual QString chooseResultFile(QWidget* parent) = 0;
  // "&Save As Bitmap...": the chosen path (the overwrite question already
  // answered yes), or an empty string when cancelled.
  virtual QString chooseBitmapFile(QWidget* parent) = 0;
  // A modal message box with an OK button and an exclamation icon.
  virtual void showMessage(QWidget* parent, const QString& text) = 0;
};

// The toolkit's dialogs.
class QtGelViewPrompts : public GelViewPrompts {
 public:
  QString chooseResultFile(QWidget* parent) override;
  QString chooseBitmapFile(QWidget* parent) override;
  void showMessage(QWidget* parent, const QString& text) override;
};
