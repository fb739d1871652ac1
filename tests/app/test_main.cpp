// Widget tests run on the offscreen platform unless told otherwise; the
// application object is the program's own.
#include <gtest/gtest.h>

#include "app/pcr_app.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleTest(&argc, argv);
  CPcrApp app(argc, argv);
  return RUN_ALL_TESTS();
}
