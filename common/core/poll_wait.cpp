/*
 * Turns time limits into poll calls: PollTime gives the length of one wait from a deadline, and
 * PollFor carries it out across signals.
 */
#include "common/core/poll_wait.h"

#include <algorithm>
#include <cerrno>
#include <climits>

using std::chrono::milliseconds;

int PollFor(pollfd& waiting, std::optional<milliseconds> time) {
  using Clock = std::chrono::steady_clock;
  const auto pollTime = [](milliseconds left) {
    // A negative timeout would make poll wait without limit, so a deadline already passed becomes
    // 0.
    return static_cast<int>(std::clamp<milliseconds::rep>(left.count(), 0, INT_MAX));
  };
  if (!time) {
    int ready;
    while ((ready = ::poll(&waiting, 1, -1)) < 0 && errno == EINTR) {
    }
    return ready;
  }
  const Clock::time_point deadline = Clock::now() + *time;
  int ready;
  while ((ready = ::poll(&waiting, 1, pollTime(*time))) < 0 && errno == EINTR)
    time = std::chrono::ceil<milliseconds>(deadline - Clock::now());
  return ready;
}

std::optional<milliseconds> PollTime(std::optional<std::chrono::steady_clock::time_point> deadline,
                                     bool inSlices) {
  if (!deadline) return inSlices ? std::optional(PollSlice) : std::nullopt;
  // Rounding up turns 0.4 ms left into 1 ms, not a busy loop of zero waits.
  const milliseconds left =
      std::max(std::chrono::ceil<milliseconds>(*deadline - std::chrono::steady_clock::now()),
               milliseconds(0));
  return inSlices ? std::min(left, PollSlice) : left;
}
