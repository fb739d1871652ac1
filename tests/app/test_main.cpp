// Widget tests run on the offscreen platform unless told otherwise; the
// application object is the program's own. The settings store is a folder of
// the test's own, never the user's.
#include <gtest/gtest.h>

#include <QSettings>
#include <QTemporaryDir>

#include "app/pcr_app.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QTemporaryDir settings;
  if (!settings.isValid()) return 2;
  qputenv("XDG_CONFIG_HOME", settings.path().toLocal8Bit());
  for (auto format : {QSettings::NativeFormat, QSettings::IniFormat})
    QSettings::setPath(format, QSettings::UserScope, settings.path());
  ::testing::InitGoogleTest(&argc, argv);
  CPcrApp app(argc, argv);
  return RUN_ALL_TESTS();
}
