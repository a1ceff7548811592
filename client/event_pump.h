#pragma once
// Lets the Client window handle its pending events while a transfer or a connect is under
// way, and the rules for what may happen there. Window thread only.
//
// What may run inside the pump. Every handler of the window can: clicks, key presses,
// drops, timers, queued calls, repaints, the close of the window. Of them, only these touch
// the connection:
//  - a press of the connect button (or Ctrl+K, or the close of the window) closes it, and a
//    press while a connect waits takes that connect back;
//  - a second press after such a close opens a new connection, with a connect of its own
//    that waits inside the pump of the send below it, and pumps the window's events too.
// The watch on the server, which disconnects an idle connection that the server closed or
// spoke on, touches nothing here: it stands aside until the message has ended, whose own
// sends find a server that has gone.
// Nothing sends inside the pump: a line or a file asked for there (a button, a shortcut, a
// drop) is refused with a log line by the MessageSender whose message is under way, so no
// bytes ever land inside another message's. Nor is the window released there: closing it
// only disconnects, and it lives until the loop below has unwound.
//
// What a sender checks after every pump, and after every send or connect that pumped while
// it waited: that the connection it began on is still Connected and is the same socket
// (its SocketSerial unchanged). Otherwise the message ends where it is, without another
// byte: a send that gave -1 there (errno ECANCELED) was cancelled, not failed, and no
// connection is aborted for it; the controls are left for the window to set.
//
// How the pump runs: by the clock. The window system (clicks, key presses, the close of the
// window), timers and posted events are handled once a millisecond has passed since the
// last time, which is far below what a user notices and what a timer of the window would
// mind. The clock is looked at after every wait for room, which costs a system call anyway,
// and after every ClockEvery-th block: a block that needs no wait takes microseconds, and a
// clock read per block was a percent of the Client's time. After every block a gauge that
// shows a new value is painted, so that the gauge still moves percent by percent in a
// transfer that takes less than a millisecond a percent; posted events are not looked at
// after the other blocks, which are most of them.
#include <chrono>
#include <cstdint>

class EventPump {
public:
  static constexpr std::chrono::microseconds PollInterval{1000};
  static constexpr int ClockEvery = 8;

  // The gauge was given a new value, painted after the block.
  void GaugeChanged() { repaintDue_ = true; }
  // Between the blocks of a file.
  void BetweenBlocks();
  // While a send waits for room in the socket.
  void WhileWaiting();

  // While a connect waits: every pending event, the user's input too, so that a press of
  // the connect button or the close of the window can take the attempt back at once and no
  // input is kept to be replayed when the attempt ends.
  static void WhileConnecting();

private:
  // Window system, timers and posted events if the time has come; else a due repaint only.
  void Pump();
  // A due repaint of the gauge, and nothing else.
  void Repaint();

  std::chrono::steady_clock::time_point lastPoll_{};
  int blocksSinceClock_ = 0;
  bool repaintDue_ = false;
};
