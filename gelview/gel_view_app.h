// The gel viewer's application object.
#pragma once

#include <QApplication>
#include <QString>

class CGelViewApp : public QApplication {
 public:
  // The toolkit sees only the program name: every argument belongs to the
  // command line (the platform is chosen through QT_QPA_PLATFORM).
  CGelViewApp(int argc, char** argv);

  // Builds the viewer window, loads the command-line file and runs the window
  // modally; the program ends when it closes.
  int run();

  // The command line: the arguments after the program name joined by single
  // blanks, taken whole as the path (quotation marks included).
  static QString commandLine(int argc, char** argv);

 private:
  QString commandLine_;
};
