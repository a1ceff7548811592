#pragma once
// What window tests need to drive a real window by its controls and read its log.
#include <QCoreApplication>
#include <QString>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/messages.h"

// Lets GoogleTest print a QString as its text.
inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}

// The window's child of that type and object name; throws when it has none, which fails the
// test that asked for it.
template <class Control>
[[nodiscard]] Control& ControlOf(const QWidget& window, const char* name) {
  auto* control = window.findChild<Control*>(QString::fromLatin1(name));
  if (control == nullptr) throw std::runtime_error(std::string("no control named ") + name);
  return *control;
}

// Processes window events until done() holds; false after timeoutMs (a hang guard only).
// Queued calls from worker threads arrive only while events are processed.
[[nodiscard]] bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 10000);

// Lets queued calls in for a while, for checks that something does not happen.
void ProcessEventsFor(int milliseconds);

// The lines of the window's log (its child "Memo1") as a user reads them (ReadableText),
// without their "[time] " prefix.
[[nodiscard]] Lines LogOf(const QWidget& window);
// The same from the line of that index on.
[[nodiscard]] Lines LogFrom(const QWidget& window, std::size_t first);
// How often the line stands in the window's log from the line of index `from` on.
[[nodiscard]] std::size_t CountInLog(const QWidget& window, std::string_view line,
                                     std::size_t from = 0);
// Processes events until the line stands in the window's log `times` times from the line of
// index `from` on. A failure shows the whole log, which tells what happened instead.
[[nodiscard]] testing::AssertionResult WaitForLogLine(const QWidget& window, std::string_view line,
                                                      std::size_t from = 0, std::size_t times = 1);

// Triggers the window's toolbar action of that object name, as a click does, and then waits
// as Settle does.
void Click(QWidget& window, const char* actionName);
// Until the window has taken what it was asked to do to its end: a window with the property
// "working" (the Client's sender thread) holds it false, and the results it brings are in.
void Settle(QWidget& window);

// Sets the text of the window's line edit of that object name, as typing does.
void Type(QWidget& window, const char* editName, const QString& text);
