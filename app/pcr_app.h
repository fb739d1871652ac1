// The application object: builds the main dialog, shows it modally and ends
// the process when it closes.
#pragma once

#include <QApplication>
#include <QPointer>

class CPcrDlg;

class CPcrApp : public QApplication {
  Q_OBJECT

 public:
  CPcrApp(int& argc, char** argv);

  // Builds and runs the main dialog; returns the process's exit status. The
  // application's own event loop is never entered.
  int startUp();

  // Routes the dialog's File > E&xit and Help > &Help to this object.
  void attach(CPcrDlg& dialog);

 public slots:
  void onFileExit();
  void onHelp();

 private:
  QPointer<CPcrDlg> mainWindow_;
};
