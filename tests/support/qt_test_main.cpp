// The main of every Qt test: one QApplication for the whole run, then GoogleTest.
#include <gtest/gtest.h>

#include <QApplication>

#include "tests/support/temp_dir.h"

int main(int argc, char** argv) {
  // A screen of a common desktop's size, on which both windows open where they belong; at a
  // scale factor the platform's own 800 by 800 screen, on which they have to move.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsEmpty("QT_SCALE_FACTOR")
                                   ? "offscreen:configfile=" DESKTOP_SCREEN
                                   : "offscreen");
  }
  // No window of a test reaches the machine's own system bus, and so its Avahi daemon: no
  // Server of a test is announced on the real network, and no Client lists what is found
  // there. The programs a test starts inherit this. The namespace test gives its windows
  // buses of its own.
  qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/dev/null/no-system-bus");
  // The windows keep their keys, the peers they trust and their settings there: a test's
  // are its own and go with it, and the user's are never read or touched. The programs a
  // test starts inherit it.
  const TempDir settings;
  qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(settings.Path().string()));
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
