#include "client/event_pump.h"

#include <QCoreApplication>

void EventPump::AfterBlock() {
  const auto now = std::chrono::steady_clock::now();
  if (now - lastPoll_ < PollInterval) {
    QCoreApplication::sendPostedEvents();
    return;
  }
  QCoreApplication::processEvents();
  lastPoll_ = std::chrono::steady_clock::now();
}

void EventPump::WhileConnecting() { QCoreApplication::processEvents(); }
