// One window of the DNS-SD test, in a process of its own, so that the test can start it in a
// network namespace and on a system bus of its own (DBUS_SYSTEM_BUS_ADDRESS). The real window
// on the offscreen platform, driven by its controls as a user would.
//
//   dnssd_window_driver server DIR [PORT]  a Server in DIR, started on the port or on one the
//                                          system picks
//   dnssd_window_driver client             a Client
//   dnssd_window_driver announce NAME PORT an announcement of NAME at PORT alone, that says
//                                          it takes encrypted connections, as a Server's
//                                          with a key does; nothing listens there
// Standard output, one line each, <ns> the monotonic clock:
//   listening <ns> <port>             (server) started
//   tooltip <text>                    (server) the port box's tooltip changed, as plain text
//   stopped <ns>                      (server) stopped, after the command stop; start starts
//                                     it again
//   announced <name>                  (announce) the daemon holds the announcement
//   found <ns> <entry>                (client) an entry came into the host box's list
//   lost <ns> <entries left>          (client) an entry left it
//   chosen <host box> <port box>      (client) after the command choose
//   log <line>                        a new line of the window's log
// Commands on standard input: stop (server); choose (client: Down in the host box, Down
// and Return in the list that drops down), connect, send <text>, shot <png> (client: the
// screen around the window and its list, under a real display). It ends when its standard
// input closes.
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCompleter>
#include <QLineEdit>
#include <QScreen>
#include <QSocketNotifier>
#include <QTest>
#include <QTextDocumentFragment>
#include <QTimer>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "client/client_window.h"
#include "common/dnssd/service_announcer.h"
#include "common/ui/control_names.h"
#include "server/server_window.h"
#include "tests/support/window_probe.h"

namespace {

namespace client_names = control_name::client;
namespace server_names = control_name::server;

long long Now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

QLineEdit& Edit(QWidget& window, const char* name) { return ControlOf<QLineEdit>(window, name); }

// Tells every line the log gains, once.
void FollowLog(QWidget& window) {
  auto* timer = new QTimer(&window);
  auto told = std::make_shared<std::size_t>(0);
  QObject::connect(timer, &QTimer::timeout, &window, [&window, told] {
    const Lines lines = LogOf(window);
    for (; *told < lines.size(); ++*told) Say("log " + lines[*told]);
  });
  timer->start(20);
}

void ListenForCommands(const std::function<void(const std::string&)>& run) {
  auto* commands = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, qApp);
  auto pending = std::make_shared<std::string>();
  QObject::connect(commands, &QSocketNotifier::activated, qApp, [pending, run, commands] {
    char buffer[4096];
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got <= 0) {
      commands->setEnabled(false);
      return QApplication::quit();
    }
    pending->append(buffer, std::size_t(got));
    for (std::size_t end; (end = pending->find('\n')) != std::string::npos;) {
      const std::string command = pending->substr(0, end);
      pending->erase(0, end + 1);
      run(command);
    }
  });
}

// Tells every change of what the port box's tooltip says of the announcement, its first line;
// the next one shows the Server's key.
void FollowTooltip(QWidget& window) {
  auto* timer = new QTimer(&window);
  auto told = std::make_shared<QString>();
  QObject::connect(timer, &QTimer::timeout, &window, [&window, told] {
    const QString tip =
        QTextDocumentFragment::fromHtml(Edit(window, server_names::PortBox).toolTip())
            .toPlainText()
            .section(u'\n', 0, 0);
    if (tip == *told) return;
    *told = tip;
    Say("tooltip " + tip.toStdString());
  });
  timer->start(20);
}

int RunServer(const char* dir, const char* port) {
  std::filesystem::current_path(dir);
  ServerWindow window;
  window.show();
  FollowLog(window);
  FollowTooltip(window);
  Type(window, server_names::PortBox, QString::fromLatin1(port));
  const auto startOrStop = [&window] {
    Click(window, server_names::StartStopButton);
    if (window.BoundPort() != 0)
      Say("listening " + std::to_string(Now()) + " " + std::to_string(window.BoundPort()));
    else Say("stopped " + std::to_string(Now()));
  };
  startOrStop();
  ListenForCommands([&window, startOrStop](const std::string& command) {
    if ((command == "stop") == (window.BoundPort() != 0)) startOrStop();
  });
  return QApplication::exec();
}

int RunAnnouncer(const std::string& name, const std::string& port) {
  const ServiceAnnouncer announcer(
      name, std::uint16_t(std::stoi(port)),
      [](ServiceAnnouncer::State state, const std::string& announced) {
        if (state == ServiceAnnouncer::State::Announced) Say("announced " + announced);
      },
      /*encrypts=*/true);
  ListenForCommands([](const std::string&) {});
  return QApplication::exec();
}

void Choose(ClientWindow& window) {
  QLineEdit& host = Edit(window, client_names::HostBox);
  QApplication::setActiveWindow(&window);
  host.setFocus();
  QTest::keyClick(&host, Qt::Key_Down);
  QAbstractItemView* list = host.completer()->popup();
  QTest::keyClick(list, Qt::Key_Down);
  QTest::keyClick(list, Qt::Key_Return);
  Say("chosen " + host.text().toStdString() + " " +
      Edit(window, client_names::PortBox).text().toStdString());
}

void Shoot(ClientWindow& window, const QString& file) {
  QRect area = window.frameGeometry();
  QWidget* list = Edit(window, client_names::HostBox).completer()->popup();
  if (list->isVisible()) area |= list->frameGeometry();
  const QPixmap shot =
      window.screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
  Say(shot.save(file) ? "shot" : "shot failed");
}

int RunClient() {
  ClientWindow window;
  window.show();
  FollowLog(window);
  QAbstractItemModel* servers = Edit(window, client_names::HostBox).completer()->model();
  QObject::connect(servers, &QAbstractItemModel::rowsInserted, &window,
                   [servers](const QModelIndex&, int first, int) {
                     Say("found " + std::to_string(Now()) + " " +
                         servers->index(first, 0).data().toString().toStdString());
                   });
  QObject::connect(servers, &QAbstractItemModel::rowsRemoved, &window, [servers] {
    Say("lost " + std::to_string(Now()) + " " + std::to_string(servers->rowCount()));
  });
  ListenForCommands([&window](const std::string& command) {
    if (command == "choose") Choose(window);
    if (command == "connect") Click(window, client_names::ConnectButton);
    // Whether the lock is on for what is in the boxes; "plain" turns it off, as a user would.
    if (command == "lock" || command == "plain") {
      auto* lock = window.findChild<QAction*>(QString::fromLatin1(client_names::LockButton));
      if (command == "plain" && lock && lock->isChecked()) lock->trigger();
      Say(std::string("lock ") + (lock && lock->isChecked() ? "on" : "off"));
    }
    if (command.rfind("shot ", 0) == 0) Shoot(window, QString::fromStdString(command.substr(5)));
    if (command.rfind("send ", 0) == 0) {
      Type(window, client_names::LineBox, QString::fromStdString(command.substr(5)));
      Click(window, client_names::SendLineButton);
    }
  });
  return QApplication::exec();
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const std::string role = argc > 1 ? argv[1] : "";
  if (role == "server" && argc > 2) return RunServer(argv[2], argc > 3 ? argv[3] : "");
  if (role == "client") return RunClient();
  if (role == "announce" && argc > 3) return RunAnnouncer(argv[2], argv[3]);
  std::fprintf(stderr,
               "usage: dnssd_window_driver server DIR [PORT] | client | announce NAME PORT\n");
  return 2;
}
