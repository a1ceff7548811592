#pragma once
// Lets the window handle its pending events between the blocks of a file transfer, cheaply
// when there are none. Posted events (repaints of the log and the gauge, queued calls) are
// handled after every block: that costs some nanoseconds when there are none. The window
// system (clicks, key presses, the close of the window) and timers are polled after a block
// once a millisecond has passed since the last poll: a poll is a system call that costs a
// third of a block's send, and a millisecond is far below what a user notices.
// Window thread only.
#include <chrono>

class EventPump {
public:
  static constexpr std::chrono::microseconds PollInterval{1000};

  void AfterBlock();

private:
  std::chrono::steady_clock::time_point lastPoll_{};
};
