#include "common/core/transfer_meter.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "common/core/text.h"

namespace {

using Seconds = std::chrono::duration<double>;

// The rate follows the measured one with this time constant: steady enough to read, quick
// enough to follow a change of the connection within a few seconds.
constexpr double SmoothingSeconds = 1.5;
// Beyond this the time left means nothing to anyone.
constexpr std::int64_t LongestLeftHours = 9999;

// Whole seconds, rounded up so that the last second still shows as "1 s".
std::string TimeLeft(double seconds) {
  if (seconds >= double(LongestLeftHours) * 3600)
    return "more than " + std::to_string(LongestLeftHours) + " h";
  const auto whole = std::int64_t(std::ceil(seconds));
  if (whole < 60) return std::to_string(whole) + " s";
  if (whole < 3600) return std::to_string(whole / 60) + " min " + std::to_string(whole % 60) + " s";
  return std::to_string(whole / 3600) + " h " + std::to_string(whole % 3600 / 60) + " min";
}

}  // namespace

void TransferMeter::Restart() { *this = TransferMeter(); }

void TransferMeter::Sample(std::int64_t done, std::int64_t total, Clock::time_point now) {
  done = std::max<std::int64_t>(done, 0);
  total = std::max<std::int64_t>(total, 0);
  if (!Started() || total != total_ || done < done_) {
    Begin(done, total, now);
    return;
  }
  if (done > done_) lastByte_ = now;
  done_ = done;
  if (now - spanStart_ >= UpdateInterval) AddSpan(now);
}

void TransferMeter::Begin(std::int64_t done, std::int64_t total, Clock::time_point now) {
  *this = TransferMeter();
  total_ = total;
  done_ = done;
  lastByte_ = now;
  spanDone_ = done;
  spanStart_ = now;
}

// Spans are UpdateInterval long at least, so the division is by a positive time.
void TransferMeter::AddSpan(Clock::time_point now) {
  const double seconds = Seconds(now - spanStart_).count();
  const double measured = double(done_ - spanDone_) / seconds;
  if (rate_ < 0) {
    rate_ = measured;
  } else {
    rate_ += (1 - std::exp(-seconds / SmoothingSeconds)) * (measured - rate_);
  }
  spanDone_ = done_;
  spanStart_ = now;
}

bool TransferMeter::Stalled(Clock::time_point now) const {
  return Started() && !Ended() && now - lastByte_ >= StallAfter;
}

std::string TransferMeter::Text(Clock::time_point now) const {
  if (!Started()) return {};
  std::string text = ByteAmount(double(done_)) + " of " + ByteAmount(double(total_));
  if (Ended()) return text + ", done";
  if (Stalled(now)) return text + ", stalled";
  if (rate_ < 0) return text;
  text += ", " + ByteAmount(rate_) + "/s";
  if (rate_ > 0) text += ", " + TimeLeft(double(total_ - done_) / rate_) + " left";
  return text;
}

std::optional<std::string> TransferMeter::Update(Clock::time_point now) {
  if (!Started()) return std::nullopt;
  const bool final = Ended() || Stalled(now);
  const bool changedState = given_ == Given::Nothing || final != (given_ == Given::Final);
  const bool due = changedState || (!final && now - givenAt_ >= UpdateInterval);
  if (!due) return std::nullopt;
  given_ = final ? Given::Final : Given::Running;
  givenAt_ = now;
  return Text(now);
}

TransferMeter::Clock::time_point TransferMeter::NextUpdate() const {
  if (given_ == Given::Nothing) return Clock::time_point::min();
  return givenAt_ + UpdateInterval;
}

bool TransferMeter::Moving(Clock::time_point now) const {
  return Started() && !Ended() && !Stalled(now);
}
