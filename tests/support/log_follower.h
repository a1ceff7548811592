#pragma once
// Follows a window's log (its child "Memo1") as it grows: hands each line appended to it to a
// callback, once and in order, with its "[time] " prefix, also lines that the log drops again
// later, which LogOf no longer shows. Window thread only.
#include <QObject>
#include <QString>
#include <QTextBlock>

#include <functional>

class QPlainTextEdit;
class QWidget;

class LogFollower : public QObject {
public:
  // From the lines appended after now on.
  LogFollower(const QWidget& window, std::function<void(const QString& line)> look);

private:
  void Changed();

  QPlainTextEdit& memo_;
  std::function<void(const QString&)> look_;
  QTextBlock seen_;
};
