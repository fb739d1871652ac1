#include "app/help_viewer.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>

#include "app/manual_window.h"

HelpLaunch openHelp(QWidget* owner) {
  const QString viewer = QStandardPaths::findExecutable(QStringLiteral("hh.exe"));
  // The name is relative: the viewer looks for it from our working folder.
  if (!viewer.isEmpty() &&
      QProcess::startDetached(viewer, {QStringLiteral("help.chm")}, QDir::currentPath()))
    return HelpLaunch::HelpViewer;
  showManual(owner);
  return HelpLaunch::Manual;
}
