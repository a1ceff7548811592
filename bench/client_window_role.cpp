// The Client window as the benchmark runs it: the real ClientWindow on the offscreen platform,
// connected through ButtonConnect, sending one file through ButtonSendFile with the file
// chooser answering the file's path instead of a dialog.
//
//   bench_client_window [--host H] <port> <file> [--gaps]
// The host is 127.0.0.1 unless given; the benchmark of real links gives the address of a
// Server in another network namespace.
// Standard output, once the window has heard that the file is sent:
//   sent <monotonic ns just before the click> <gap us> <CPU ns of the process from the click>
// The gap is measured with --gaps only (0 otherwise): its probe costs the window CPU time.
#include <QAction>
#include <QApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTimer>

#include <signal.h>
#include <sys/prctl.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "bench/bench_support.h"
#include "bench/gap_meter.h"
#include "client/client_window.h"
#include "common/ui/control_names.h"

namespace {

namespace names = control_name::client;

template <class T>
T* Find(QWidget& form, const char* name) {
  T* child = form.findChild<T*>(QString::fromLatin1(name));
  if (!child) std::fprintf(stderr, "client window: %s not found\n", name);
  return child;
}

constexpr int SettleMs = 200;

void RunEventLoopFor(int milliseconds) {
  QEventLoop loop;
  QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
  loop.exec();
}

bool LogContains(QPlainTextEdit& memo, const QString& text) {
  return memo.toPlainText().contains(text);
}

// Runs the window's event loop until what was asked of it has ended on its sender thread.
void RunUntilDone(ClientWindow& form) {
  if (!form.Working()) return;
  QEventLoop loop;
  QObject::connect(&form, &ClientWindow::Idle, &loop, &QEventLoop::quit);
  loop.exec();
}

// Connects through ButtonConnect, as a user would after typing host and port.
bool Connect(ClientWindow& form, QPlainTextEdit& memo, const char* hostText, const char* portText) {
  auto* host = Find<QLineEdit>(form, names::HostBox);
  auto* port = Find<QLineEdit>(form, names::PortBox);
  auto* connect = Find<QAction>(form, names::ConnectButton);
  if (!host || !port || !connect) return false;
  host->setText(QString::fromLatin1(hostText));
  port->setText(QString::fromLatin1(portText));
  connect->trigger();
  RunUntilDone(form);
  if (LogContains(memo, QStringLiteral("Connected to "))) return true;
  std::fprintf(stderr, "client window: did not connect to %s port %s\n", hostText, portText);
  return false;
}

// Sends through ButtonSendFile and reports the start time and the largest gap.
bool SendFile(ClientWindow& form, QPlainTextEdit& memo, bool measureGaps) {
  auto* sendFile = Find<QAction>(form, names::SendFileButton);
  if (!sendFile) return false;
  GapMeter gaps;
  const std::int64_t start = MonotonicNs();
  const std::int64_t cpuAtStart = ProcessCpuNs();
  if (measureGaps) gaps.Start();
  sendFile->trigger();
  RunUntilDone(form);
  const std::int64_t cpuNs = ProcessCpuNs() - cpuAtStart;
  const std::int64_t gapUs = measureGaps ? gaps.LargestGapUs() : 0;
  gaps.Stop();
  if (!LogContains(memo, QStringLiteral("' sent"))) {
    std::fprintf(stderr, "client window: the file was not sent; the log reads:\n%s\n",
                 memo.toPlainText().toLocal8Bit().constData());
    return false;
  }
  std::printf("sent %lld %lld %lld\n", (long long)start, (long long)gapUs, (long long)cpuNs);
  std::fflush(stdout);
  return true;
}

struct Arguments {
  const char* host = "127.0.0.1";
  const char* port = nullptr;
  const char* file = nullptr;
  bool measureGaps = false;
};

// [--host H] <port> <file> [--gaps]; false when they are not that.
bool ParseArguments(int argc, char** argv, Arguments& arguments) {
  int next = 1;
  if (argc > 2 && std::string_view(argv[1]) == "--host") {
    arguments.host = argv[2];
    next = 3;
  }
  const int left = argc - next;
  arguments.measureGaps = left == 3 && std::string_view(argv[next + 2]) == "--gaps";
  if (left != 2 && !arguments.measureGaps) return false;
  arguments.port = argv[next];
  arguments.file = argv[next + 1];
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Arguments arguments;
  if (!ParseArguments(argc, argv, arguments)) {
    std::fprintf(stderr, "usage: %s [--host H] <port> <file> [--gaps]\n", argv[0]);
    return 2;
  }
  // A window outlives no benchmark, even one ended by SIGKILL.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // A benchmark's window is neither announced on the network nor lists what it finds there.
  qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/dev/null/no-system-bus");
  QApplication application(argc, argv);
  const QString file = QString::fromLocal8Bit(arguments.file);
  ClientWindow form;
  form.SetFileChooser([file](QWidget*) { return QStringList{file}; });
  form.show();
  auto* memo = Find<QPlainTextEdit>(form, control_name::Log);
  if (!memo || !Connect(form, *memo, arguments.host, arguments.port)) return 1;
  // As for a user, the window is on screen and painted before the click.
  RunEventLoopFor(SettleMs);
  const bool sent = SendFile(form, *memo, arguments.measureGaps);
  form.close();
  return sent ? 0 : 1;
}
