// The Server window as the benchmark runs it: the real TForm1 on the offscreen platform,
// its listener started through ButtonStartStop on a port the system picks.
//
// Standard output, one line each:
//   ready <port>                          listening
//   received <monotonic ns> <gap us> <name>  "| File '<name>' received" reached Memo1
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
#include <string>

#include "bench_support.h"
#include "gap_meter.h"
#include "unitserver.h"

namespace {

constexpr std::string_view FilePrefix = "| File '";
constexpr std::string_view ReceivedSuffix = "' received";
constexpr std::string_view ReceivingLine = "| Receiving...";

bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// The quoted name of a received line, quotes undoubled; empty for any other line.
std::string ReceivedName(std::string_view line) {
  const auto start = line.find(FilePrefix);
  if (start == std::string_view::npos || !EndsWith(line, ReceivedSuffix)) return {};
  const std::string_view quoted =
      line.substr(start + FilePrefix.size(), line.size() - start - FilePrefix.size() - ReceivedSuffix.size());
  std::string name;
  for (std::size_t i = 0; i < quoted.size(); ++i) {
    name += quoted[i];
    if (quoted[i] == '\'') ++i;
  }
  return name;
}

// Watches the log for the lines that start and end a transfer. A file is complete in
// downloads/ when its "received" line is logged, since the session logs it after closing.
class LogWatcher : public QObject {
public:
  explicit LogWatcher(QPlainTextEdit* memo) : memo_(memo), gaps_(this) {
    connect(memo_->document(), &QTextDocument::contentsChanged, this, &LogWatcher::Changed);
  }

private:
  // Called while a line is being appended, perhaps more than once for it; each block is
  // looked at until it is complete, and reported once.
  void Changed() {
    const QTextBlock last = memo_->document()->lastBlock();
    if (last.blockNumber() == reportedBlock_) return;
    const std::string line = last.text().toStdString();
    if (EndsWith(line, ReceivingLine)) {
      reportedBlock_ = last.blockNumber();
      if (receiving_++ == 0) gaps_.Start();
      return;
    }
    const std::string name = ReceivedName(line);
    if (name.empty()) return;
    reportedBlock_ = last.blockNumber();
    const std::int64_t now = MonotonicNs();
    std::printf("received %lld %lld %s\n", (long long)now, (long long)gaps_.LargestGapUs(), name.c_str());
    std::fflush(stdout);
    if (--receiving_ == 0) gaps_.Stop();
  }

  QPlainTextEdit* memo_;
  GapMeter gaps_;
  int reportedBlock_ = -1;
  int receiving_ = 0;
};

// Starts the listener through ButtonStartStop, as a user would, on a port the system picks.
bool StartListener(TForm1& form) {
  auto* port = form.findChild<QLineEdit*>(QStringLiteral("EditPort"));
  auto* startStop = form.findChild<QAction*>(QStringLiteral("ButtonStartStop"));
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
  QApplication application(argc, argv);
  TForm1 form;
  form.show();
  auto* memo = form.findChild<QPlainTextEdit*>(QStringLiteral("Memo1"));
  if (!memo) {
    std::fprintf(stderr, "server window: Memo1 not found\n");
    return 1;
  }
  LogWatcher watcher(memo);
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
