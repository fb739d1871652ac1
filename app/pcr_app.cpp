/*
 * Runs the main dialog from startUp, with attach connecting its commands to slots that act through
 * mainWindow_.
 */
#include "app/pcr_app.h"

#include "app/help_viewer.h"
#include "app/pcr_dlg.h"
#include "app/resources.h"

CPcrApp::CPcrApp(int& argc, char** argv) : QApplication(argc, argv) {
  setWindowIcon(applicationIcon());
}

int CPcrApp::startUp() {
  CPcrDlg dialog;
  attach(dialog);
  dialog.exec();  // its result is not looked at
  // Cleared before the dialog, a local, is destroyed; onFileExit does nothing from then on.
  mainWindow_ = nullptr;
  return 0;
}

void CPcrApp::attach(CPcrDlg& dialog) {
  mainWindow_ = &dialog;
  connect(&dialog, &CPcrDlg::exitCommand, this, &CPcrApp::onFileExit);
  connect(&dialog, &CPcrDlg::helpCommand, this, &CPcrApp::onHelp);
}

void CPcrApp::onFileExit() {
  if (mainWindow_) mainWindow_->postQuit();
}

void CPcrApp::onHelp() { openHelp(mainWindow_); }
