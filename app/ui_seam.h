// The file choosers and message boxes the main dialog opens, behind one small
// interface so that tests can answer them without a person.
#pragma once

#include <QString>
#include <QStringList>

class QWidget;

class UiSeam {
 public:
  virtual ~UiSeam() = default;
  // filter is the file-type entry as the user sees it, e.g. "Sequence file(*.*)";
  // every file matches. An empty result means the chooser was cancelled.
  virtual QStringList chooseOpenFiles(QWidget* parent, const QString& filter) = 0;
  virtual QString chooseOpenFile(QWidget* parent, const QString& filter) = 0;
  // Asks before an existing file is chosen to be replaced.
  virtual QString chooseSaveFile(QWidget* parent, const QString& filter) = 0;
  // Modal, one OK button, exclamation icon, the program's name as caption.
  virtual void showMessage(QWidget* parent, const QString& text) = 0;
};

// The platform's standard dialogs.
UiSeam& standardUi();

// The caption of the program's message boxes: its file name without extension.
QString messageCaption();
