#include "window_probe.h"

#include <QAction>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QWidget>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "log_marks.h"

bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
  const QDeadlineTimer deadline(timeoutMs);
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

namespace {

template <class Child>
Child& Find(const QWidget& window, const char* name) {
  auto* child = window.findChild<Child*>(QString::fromLatin1(name));
  if (child == nullptr) throw std::runtime_error(std::string("no control named ") + name);
  return *child;
}

}  // namespace

Lines LogOf(const QWidget& window) {
  Lines lines;
  const QString text = WithMarks(Find<QPlainTextEdit>(window, "Memo1"));
  if (text.isEmpty()) return lines;
  for (const QString& line : text.split(QLatin1Char('\n'))) {
    const qsizetype end = line.indexOf(QLatin1String("] "));
    lines.push_back((end < 0 ? line : line.mid(end + 2)).toStdString());
  }
  return lines;
}

void Click(QWidget& window, const char* actionName) { Find<QAction>(window, actionName).trigger(); }

void Type(QWidget& window, const char* editName, const QString& text) {
  Find<QLineEdit>(window, editName).setText(text);
}
