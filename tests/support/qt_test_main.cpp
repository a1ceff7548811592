// The main of every Qt test: one QApplication for the whole run, then GoogleTest.
#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv) {
  // A screen of a common desktop's size, on which both windows open where they belong; at a
  // scale factor the platform's own 800 by 800 screen, on which they have to move.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsEmpty("QT_SCALE_FACTOR")
                                   ? "offscreen:configfile=" DESKTOP_SCREEN
                                   : "offscreen");
  }
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
