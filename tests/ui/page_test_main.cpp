#include <gtest/gtest.h>

#include <QApplication>

#include "ui/interface_font.h"

// One application object for every test, on the offscreen platform unless told otherwise.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  // A widgets application, as the program makes one (the tray icon needs it).
  QApplication app(argc, argv);
  korvane::useInterfaceFont();
  return RUN_ALL_TESTS();
}
