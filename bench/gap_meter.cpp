/*
 * A repeating precise timer notes the time of each firing, and the largest excess over the
 * interval is kept.
 */
#include "bench/gap_meter.h"

#include <algorithm>

#include "bench/bench_support.h"

namespace {
constexpr std::int64_t IntervalNs = std::int64_t(GapMeter::IntervalMs) * 1'000'000;
}

GapMeter::GapMeter(QObject* parent) : QObject(parent) {
  timer_.setTimerType(Qt::PreciseTimer);
  timer_.setInterval(IntervalMs);
  connect(&timer_, &QTimer::timeout, this, &GapMeter::Fired);
}

void GapMeter::Start() {
  lastNs_ = MonotonicNs();
  largestNs_ = 0;
  timer_.start();
}

std::int64_t GapMeter::LargestGapUs() {
  if (timer_.isActive()) Record(MonotonicNs());
  return largestNs_ / 1000;
}

void GapMeter::Stop() { timer_.stop(); }

void GapMeter::Fired() {
  const std::int64_t now = MonotonicNs();
  Record(now);
  lastNs_ = now;
}

// With a 2 ms interval, a firing 7 ms after the last records 5 ms; an early one gives a negative
// value, which max discards.
void GapMeter::Record(std::int64_t now) {
  largestNs_ = std::max(largestNs_, now - lastNs_ - IntervalNs);
}
