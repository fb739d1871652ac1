/*
 * Starts the viewer on its own arguments, which become a path for the window to load, and blocks
 * until that window closes.
 */
#include "gelview/gel_view_app.h"

#include "gelview/gel_view_dlg.h"

namespace {
// QApplication keeps a reference to this int, so it must outlive the application object.
int toolkitArgc = 1;
}

CGelViewApp::CGelViewApp(int argc, char** argv)
    : QApplication(toolkitArgc, argv), commandLine_(commandLine(argc, argv)) {
  setApplicationName(QStringLiteral("lanora"));
}

QString CGelViewApp::commandLine(int argc, char** argv) {
  QString text;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) text += QLatin1Char(' ');
    text += QString::fromLocal8Bit(argv[i]);
  }
  return text;
}

int CGelViewApp::run() {
  CGelViewDlg dlg(commandLine_);
  dlg.initDialog();
  dlg.exec();
  return 0;
}
