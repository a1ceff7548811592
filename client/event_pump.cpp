/*
 * Spaces out the window's event handling, first by counting blocks and then by the clock, and in
 * between only paints a gauge that is due.
 */
#include "client/event_pump.h"

#include <QCoreApplication>

#include <utility>

void EventPump::BetweenBlocks() {
  if (++blocksSinceClock_ < ClockEvery) {
    Repaint();
    return;
  }
  blocksSinceClock_ = 0;
  Pump();
}

void EventPump::WhileWaiting() { Pump(); }

void EventPump::Pump() {
  const auto now = std::chrono::steady_clock::now();
  if (now - lastPoll_ < PollInterval) {
    Repaint();
    return;
  }
  repaintDue_ = false;
  QCoreApplication::processEvents();
  // Read again after the handlers, so that a slow one does not make the next call pump at once.
  lastPoll_ = std::chrono::steady_clock::now();
}

// The gauge's repaint is a posted event; nothing else is waited for here.
void EventPump::Repaint() {
  if (std::exchange(repaintDue_, false)) QCoreApplication::sendPostedEvents();
}

void EventPump::WhileConnecting() { QCoreApplication::processEvents(); }
