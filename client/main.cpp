#include <QApplication>

#include "client/client_window.h"
#include "desktop/app_icons.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setWindowIcon(ClientIcon());
  // Ties the window to its menu entry, so that its name and icon show in the task switcher.
  QGuiApplication::setDesktopFileName(QStringLiteral("org.linetransfer.Client"));
  // On the stack, so that it outlives a transfer that is still unwinding when it closes.
  ClientWindow window;
  window.show();
  return application.exec();
}
