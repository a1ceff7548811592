#pragma once
// Lets the window handle its pending events while a transfer or a connect is under way.
//
// Between blocks, cheaply when there are none: posted events (repaints of the log and the
// gauge, queued calls) are handled after every block: that costs some nanoseconds when
// there are none. The window system (clicks, key presses, the close of the window) and
// timers are polled after a block once a millisecond has passed since the last poll: a poll
// is a system call that costs a third of a block's send, and a millisecond is far below
// what a user notices.
// Window thread only.
#include <chrono>

class EventPump {
public:
  static constexpr std::chrono::microseconds PollInterval{1000};

  void AfterBlock();

  // While a connect waits: every pending event, the user's input too, so that a press of
  // the connect button or the close of the window can take the attempt back at once and no
  // input is kept to be replayed when the attempt ends.
  static void WhileConnecting();

private:
  std::chrono::steady_clock::time_point lastPoll_{};
};
