// Loaded into the installed Server with LD_PRELOAD, it works the window as a user would:
// once the event loop runs it types the port from WINDOW_DRIVER_PORT and presses the start
// button; when a file named "close-window" appears in the working directory it closes the
// window; as the program quits it prints the log to standard output.
#include <QAction>
#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>

namespace {

QWidget* Window() {
  const QWidgetList windows = QApplication::topLevelWidgets();
  for (QWidget* window : windows)
    if (window->objectName() == QLatin1String("Form1")) return window;
  return nullptr;
}

void Start(QWidget* window) {
  auto* port = window->findChild<QLineEdit*>(QStringLiteral("EditPort"));
  auto* start = window->findChild<QAction*>(QStringLiteral("ButtonStartStop"));
  if (port == nullptr || start == nullptr) {
    std::fprintf(stderr, "window_driver: no port box or start button\n");
    std::exit(2);
  }
  port->setText(QString::fromLocal8Bit(std::getenv("WINDOW_DRIVER_PORT")));
  start->trigger();
}

void PrintLog() {
  QWidget* window = Window();
  if (window == nullptr) return;
  for (auto* log : window->findChildren<QPlainTextEdit*>())
    std::printf("%s\n", log->toPlainText().toLocal8Bit().constData());
  std::fflush(stdout);
}

void Drive() {
  QTimer::singleShot(0, qApp, [] {
    QWidget* window = Window();
    if (window == nullptr) {
      std::fprintf(stderr, "window_driver: no Server window\n");
      std::exit(2);
    }
    Start(window);
    auto* poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, window, [window] {
      if (QFile::exists(QStringLiteral("close-window"))) window->close();
    });
    poll->start(100);
  });
  QObject::connect(qApp, &QCoreApplication::aboutToQuit, PrintLog);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(Drive)
