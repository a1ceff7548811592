// The Server window as the benchmark runs it: the real ServerWindow on the offscreen platform,
// its listener started through ButtonStartStop on a port the system picks.
//
//   bench_server_window [--flood]
// Standard output, one line each:
//   ready <port>                          listening
//   received <monotonic ns> <gap us> <name>  "| File '<name>' received" reached Memo1; the gap
//                                            is measured for names that start with "gaps-"
//   aborted <monotonic ns>                "# Abort connection..." reached Memo1: the session
//                                            gave up on its peer
// or with --flood, at each "disconected." line (see FloodWatcher):
//   gone <monotonic ns> <gap us> <lines out of order> <tag>:<lines> ...
// It ends when its standard input closes.
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSocketNotifier>
#include <QTextBlock>

#include <unistd.h>

#include <signal.h>
#include <sys/prctl.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "bench/bench_support.h"
#include "bench/gap_meter.h"
#include "common/ui/control_names.h"
#include "server/server_window.h"

namespace {

namespace names = control_name::server;

constexpr std::string_view FilePrefix = "| File '";
constexpr std::string_view ReceivedSuffix = "' received";
constexpr std::string_view ReceivingLine = "| Receiving...";
constexpr std::string_view FileNameLine = "| File name: '";
constexpr std::string_view AbortLine = "# Abort connection...";

bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// The quoted name of a received line, quotes undoubled; empty for any other line.
std::string ReceivedName(std::string_view line) {
  const auto start = line.find(FilePrefix);
  if (start == std::string_view::npos || !EndsWith(line, ReceivedSuffix)) return {};
  const std::string_view quoted = line.substr(
      start + FilePrefix.size(), line.size() - start - FilePrefix.size() - ReceivedSuffix.size());
  std::string name;
  for (std::size_t i = 0; i < quoted.size(); ++i) {
    name += quoted[i];
    if (quoted[i] == '\'') ++i;
  }
  return name;
}

// Hands every line appended to the log to `look`, once each and in order, whether the log
// took them one at a time or many in one edit.
class NewLines : public QObject {
public:
  NewLines(QPlainTextEdit* memo, std::function<void(const QString&)> look)
      : memo_(memo), look_(std::move(look)) {
    connect(memo_->document(), &QTextDocument::contentsChanged, this, &NewLines::Changed);
  }

private:
  // The document tells of a change once its edit is complete, so every block after the last
  // one seen is whole. A block holds one line or, where the log took several at once, a few
  // joined by line separators. Blocks the log drops from its top lie before the last one seen.
  void Changed() {
    QTextBlock block = seen_.isValid() ? seen_.next() : memo_->document()->firstBlock();
    for (; block.isValid(); block = block.next()) {
      seen_ = block;
      for (const QString& line : block.text().split(QChar::LineSeparator)) look_(line);
    }
  }

  QPlainTextEdit* memo_;
  std::function<void(const QString&)> look_;
  QTextBlock seen_;
};

// Watches the log for the lines that start and end a transfer. A file is complete in
// downloads/ when its "received" line is logged, since the session logs it after closing.
// An abort is told at once, so that a driver waiting on a transfer over a bad link need not
// wait out its deadline to learn that the Server gave up.
class TransferWatcher : public QObject {
public:
  explicit TransferWatcher(QPlainTextEdit* memo)
      : lines_(memo, [this](const QString& line) { Look(line.toStdString()); }), gaps_(this) {}

private:
  void Look(const std::string& line) {
    if (const auto at = line.find(FileNameLine); at != std::string::npos) {
      measured_ =
          std::string_view(line).substr(at + FileNameLine.size()).starts_with(GapsMeasuredPrefix);
      return;
    }
    if (EndsWith(line, ReceivingLine)) {
      if (measured_ && measuring_++ == 0) gaps_.Start();
      return;
    }
    if (EndsWith(line, AbortLine)) {
      std::printf("aborted %lld\n", (long long)MonotonicNs());
      std::fflush(stdout);
      return;
    }
    const std::string name = ReceivedName(line);
    if (name.empty()) return;
    const std::int64_t now = MonotonicNs();
    const bool measured = name.starts_with(GapsMeasuredPrefix);
    std::printf("received %lld %lld %s\n", (long long)now,
                (long long)(measured ? gaps_.LargestGapUs() : 0), name.c_str());
    std::fflush(stdout);
    if (measured && --measuring_ == 0) gaps_.Stop();
  }

  NewLines lines_;
  GapMeter gaps_;
  bool measured_ = false;  // the file whose name came last
  int measuring_ = 0;
};

// Watches a flood of line messages whose texts start with a sender's tag and a running number
// (FloodText): counts each sender's lines and how many came out of order, and reports at
// every disconnect. The gaps are measured from the first accept until no session is left.
class FloodWatcher : public QObject {
public:
  explicit FloodWatcher(QPlainTextEdit* memo)
      : lines_(memo, [this](const QString& line) { Look(line); }), gaps_(this) {}

private:
  struct Sender {
    std::int64_t count = 0;
    std::int64_t next = 0;
  };

  void Look(const QString& line) {
    if (const qsizetype at = line.indexOf(ReceivedLine); at >= 0) {
      Received(QStringView(line).mid(at + ReceivedLine.size()));
    } else if (line.contains(AcceptLine)) {
      if (open_++ == 0) gaps_.Start();
    } else if (line.endsWith(GoneLine)) {
      Report();
      if (--open_ == 0) gaps_.Stop();
    }
  }

  // `quoted`: the tag and the number, then whatever else the text holds and the closing
  // quote, or the log's mark for the part of a long line it does not show.
  void Received(QStringView quoted) {
    Sender& sender = senders_[quoted.isEmpty() ? '?' : char(quoted.front().unicode())];
    qsizetype digits = 1;
    while (digits < quoted.size() && quoted[digits].isDigit()) ++digits;
    bool isNumber = false;
    const std::int64_t number = quoted.mid(1, digits - 1).toLongLong(&isNumber);
    if (!isNumber || number != sender.next) ++misordered_;
    sender.next = number + 1;
    ++sender.count;
  }

  // gone <monotonic ns> <largest gap us> <lines out of order> <tag>:<lines> ...
  void Report() {
    std::printf("gone %lld %lld %lld", static_cast<long long>(MonotonicNs()),
                static_cast<long long>(gaps_.LargestGapUs()), static_cast<long long>(misordered_));
    for (const auto& [tag, sender] : senders_)
      std::printf(" %c:%lld", tag, static_cast<long long>(sender.count));
    std::printf("\n");
    std::fflush(stdout);
  }

  static constexpr QStringView ReceivedLine = u"| Received line: '";
  static constexpr QStringView AcceptLine = u"<Accept> from ";
  static constexpr QStringView GoneLine = u" disconected.";

  NewLines lines_;
  GapMeter gaps_;
  std::map<char, Sender> senders_;
  std::int64_t misordered_ = 0;
  int open_ = 0;
};

// Starts the listener through ButtonStartStop, as a user would, on a port the system picks.
bool StartListener(ServerWindow& form) {
  auto* port = form.findChild<QLineEdit*>(QString::fromLatin1(names::PortBox));
  auto* startStop = form.findChild<QAction*>(QString::fromLatin1(names::StartStopButton));
  if (!port || !startStop) {
    std::fprintf(stderr, "server window: EditPort or ButtonStartStop not found\n");
    return false;
  }
  port->setText(QStringLiteral("0"));
  startStop->trigger();
  if (form.BoundPort() != 0) return true;
  std::fprintf(stderr, "server window: the listener did not start\n");
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // A window outlives no benchmark, even one ended by SIGKILL.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // A benchmark's window is neither announced on the network nor lists what it finds there.
  qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/dev/null/no-system-bus");
  QApplication application(argc, argv);
  ServerWindow form;
  form.show();
  auto* memo = form.findChild<QPlainTextEdit*>(QString::fromLatin1(control_name::Log));
  if (!memo) {
    std::fprintf(stderr, "server window: Memo1 not found\n");
    return 1;
  }
  const bool flood = argc > 1 && std::string_view(argv[1]) == "--flood";
  std::unique_ptr<QObject> watcher;
  if (flood) watcher = std::make_unique<FloodWatcher>(memo);
  else watcher = std::make_unique<TransferWatcher>(memo);
  if (!StartListener(form)) return 1;
  std::printf("ready %u\n", unsigned(form.BoundPort()));
  std::fflush(stdout);

  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    char byte;
    if (::read(STDIN_FILENO, &byte, 1) > 0) return;
    input.setEnabled(false);
    form.close();
    application.quit();
  });
  return application.exec();
}
