#include "tests/support/window_probe.h"

#include <QAction>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <thread>

#include "common/ui/control_names.h"
#include "tests/support/hang_guard.h"
#include "tests/support/log_marks.h"

bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
  const QDeadlineTimer deadline(timeoutMs);
  // The condition is tested before the deadline, so one that already holds succeeds without
  // processing events, and one met in the last round still counts.
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void ProcessEventsFor(int milliseconds) {
  (void)WaitUntil([] { return false; }, milliseconds);
}

Lines LogOf(const QWidget& window) {
  Lines lines;
  std::istringstream in(ReadableText(ControlOf<QPlainTextEdit>(window, control_name::Log)));
  for (std::string line; std::getline(in, line);) {
    const std::size_t stamp = line.find("] ");
    lines.push_back(stamp == std::string::npos ? line : line.substr(stamp + 2));
  }
  return lines;
}

Lines LogFrom(const QWidget& window, std::size_t first) {
  const Lines all = LogOf(window);
  // An index at or past the end gives no lines, as an iterator moved beyond the end would be
  // invalid.
  return first < all.size() ? Lines(all.begin() + std::ptrdiff_t(first), all.end()) : Lines();
}

std::size_t CountInLog(const QWidget& window, std::string_view line, std::size_t from) {
  const Lines lines = LogFrom(window, from);
  return std::size_t(std::count(lines.begin(), lines.end(), line));
}

testing::AssertionResult WaitForLogLine(const QWidget& window, std::string_view line,
                                        std::size_t from, std::size_t times) {
  if (WaitUntil([&] { return CountInLog(window, line, from) >= times; }))
    return testing::AssertionSuccess();
  return testing::AssertionFailure()
         << "no line \"" << line << "\" in the log:\n"
         << ReadableText(ControlOf<QPlainTextEdit>(window, control_name::Log));
}

void Click(QWidget& window, const char* actionName) {
  ControlOf<QAction>(window, actionName).trigger();
  Settle(window);
}

void Settle(QWidget& window) {
  QCoreApplication::processEvents();
  EXPECT_TRUE(WaitUntil([&] { return !window.property("working").toBool(); },
                        int(std::chrono::milliseconds(HangLimit).count())));
}

void Type(QWidget& window, const char* editName, const QString& text) {
  ControlOf<QLineEdit>(window, editName).setText(text);
}
