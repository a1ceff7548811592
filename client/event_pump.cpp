#include "client/event_pump.h"

#include <QCoreApplication>

#include <utility>

void EventPump::AfterBlock() {
  const auto now = std::chrono::steady_clock::now();
  if (now - lastPoll_ < PollInterval) {
    // The gauge's repaint is a posted event; nothing else is waited for here.
    if (std::exchange(repaintDue_, false)) QCoreApplication::sendPostedEvents();
    return;
  }
  repaintDue_ = false;
  QCoreApplication::processEvents();
  lastPoll_ = std::chrono::steady_clock::now();
}

void EventPump::WhileConnecting() { QCoreApplication::processEvents(); }
