#include <QApplication>

#include "desktop/app_icons.h"
#include "server/server_window.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setWindowIcon(ServerIcon());
  // Ties the window to its menu entry, so that its name and icon show in the task switcher.
  QGuiApplication::setDesktopFileName(QStringLiteral("org.linetransfer.Server"));
  ServerWindow window;
  window.show();
  return application.exec();
}
