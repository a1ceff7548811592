/*
 * Measures the silence since the last sign of life.
 */
#include "server/core/stall_watch.h"

bool StallWatch::Stalled(Clock::time_point now, std::optional<std::uint32_t> segments) {
  const bool segmentsCame = segments && segments_ && *segments != *segments_;
  // An unknown count leaves the last known one for later comparison.
  if (segments) segments_ = segments;
  if (arrived_ || segmentsCame) {
    arrived_ = false;
    since_ = now;
    return false;
  }
  return now - since_ >= limit_;
}
