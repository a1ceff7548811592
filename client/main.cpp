#include <QApplication>

#include "unitclient.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  // On the stack, so that it outlives a transfer that is still unwinding when it closes.
  UnitClient::TForm1 Form1;
  Form1.show();
  return application.exec();
}
