#include "app/help_viewer.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

HelpLaunch startHelpViewer() {
  const QString viewer = QStandardPaths::findExecutable(QStringLiteral("hh.exe"));
  if (!viewer.isEmpty()) {
    // The name is relative: the viewer looks for it from our working folder.
    if (QProcess::startDetached(viewer, {QStringLiteral("help.chm")}, QDir::currentPath()))
      return HelpLaunch::HelpViewer;
  }
  const QString file = QDir::current().absoluteFilePath(QStringLiteral("help.chm"));
  if (QFileInfo(file).isFile() && QDesktopServices::openUrl(QUrl::fromLocalFile(file)))
    return HelpLaunch::DesktopHandler;
  return HelpLaunch::Nothing;
}
