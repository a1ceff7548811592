#include <QApplication>

#include "client/client_window.h"
#include "desktop/app_icons.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setWindowIcon(ClientIcon());
  // Ties the window to its menu entry, so that its name and icon show in the task switcher.
  QGuiApplication::setDesktopFileName(QStringLiteral("org.linetransfer.Client"));
  // Goes before the application; its destructor ends the connection and waits for the
  // sender thread, so no transfer outlives it.
  ClientWindow window;
  window.show();
  return application.exec();
}
