#pragma once
// Lets the window handle its pending events while a transfer or a connect is under way.
//
// Between blocks, by the clock: the window system (clicks, key presses, the close of the
// window), timers and posted events are handled after a block once a millisecond has
// passed since the last time, which is far below what a user notices and what a timer of
// the window would mind. In between only a gauge that shows a new value is painted, so
// that the gauge still moves percent by percent in a transfer that takes less than a
// millisecond a percent; posted events are not looked at after the other blocks, which
// are most of them.
// Window thread only.
#include <chrono>
#include <cstdint>

class EventPump {
public:
  static constexpr std::chrono::microseconds PollInterval{1000};

  // The gauge was given `value`; a new one is painted after the block.
  void GaugeAt(std::int64_t value);
  void AfterBlock();

  // While a connect waits: every pending event, the user's input too, so that a press of
  // the connect button or the close of the window can take the attempt back at once and no
  // input is kept to be replayed when the attempt ends.
  static void WhileConnecting();

private:
  std::chrono::steady_clock::time_point lastPoll_{};
  std::int64_t gaugeValue_ = -1;
  bool repaintDue_ = false;
};
