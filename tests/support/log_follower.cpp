#include "tests/support/log_follower.h"
#include "common/ui/control_names.h"

#include <QPlainTextEdit>
#include <QTextDocument>
#include <QWidget>

#include <stdexcept>
#include <utility>

namespace {

QPlainTextEdit& MemoOf(const QWidget& window) {
  auto* memo = window.findChild<QPlainTextEdit*>(QString::fromLatin1(control_name::Log));
  if (memo == nullptr) throw std::runtime_error("no control named Memo1");
  return *memo;
}

}  // namespace

LogFollower::LogFollower(const QWidget& window, std::function<void(const QString& line)> look)
    : memo_(MemoOf(window)), look_(std::move(look)), seen_(memo_.document()->lastBlock()) {
  if (memo_.document()->isEmpty()) seen_ = QTextBlock();
  connect(memo_.document(), &QTextDocument::contentsChanged, this, &LogFollower::Changed);
}

// The document tells of a change once its edit is complete, so every block after the last
// one seen is whole. A block holds one line or, where the log took several at once, a few
// joined by line separators, which show as line breaks.
void LogFollower::Changed() {
  QTextBlock block = seen_.isValid() ? seen_.next() : memo_.document()->firstBlock();
  for (; block.isValid(); block = block.next()) {
    seen_ = block;
    for (const QString& line : block.text().split(QChar::LineSeparator)) look_(line);
  }
}
