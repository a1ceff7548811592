#pragma once
// The details of the running transfer that the gauge gives besides its percentage: the bytes
// done and the total, a smoothed rate and the time left, as in
// "412 MiB of 1.0 GiB, 85.3 MiB/s, 5 s left". Fed with samples of the bytes done at
// steady-clock times; it also decides when the details are worth showing again, so that a
// transfer reporting every 4 KiB changes them only a few times a second. One thread.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

class TransferMeter {
public:
  using Clock = std::chrono::steady_clock;

  // The details change at most this often while bytes move.
  static constexpr Clock::duration UpdateInterval = std::chrono::milliseconds(250);
  // Without a byte for this long a transfer counts as stalled.
  static constexpr Clock::duration StallAfter = std::chrono::seconds(2);

  // Forgets the transfer; the next sample starts a new one.
  void Restart();
  // `done` of `total` bytes have moved by `now`. Fewer bytes done than before, or another
  // total, start a new transfer; a negative count is taken as 0.
  void Sample(std::int64_t done, std::int64_t total, Clock::time_point now);

  // The details as of `now`; empty before the first sample. The rate is known once bytes
  // have moved for a while, the time left while the rate is; a stall or the end replaces
  // both.
  [[nodiscard]] std::string Text(Clock::time_point now) const;
  // The details when they are due at `now`: at a transfer's first sample, at its end or
  // stall, and otherwise UpdateInterval after they were last given. Nothing otherwise.
  [[nodiscard]] std::optional<std::string> Update(Clock::time_point now);
  // From when a sample that only moves the bytes on makes the details due again.
  [[nodiscard]] Clock::time_point NextUpdate() const;
  // True while later samples can change the details without new bytes (the rate decays
  // until the transfer stalls); false before the first sample, at the end and once stalled.
  [[nodiscard]] bool Moving(Clock::time_point now) const;

private:
  [[nodiscard]] bool Started() const { return total_ >= 0; }
  [[nodiscard]] bool Ended() const { return Started() && done_ >= total_; }
  [[nodiscard]] bool Stalled(Clock::time_point now) const;
  void Begin(std::int64_t done, std::int64_t total, Clock::time_point now);
  void AddSpan(Clock::time_point now);

  std::int64_t total_ = -1;  // -1: no transfer
  std::int64_t done_ = 0;
  Clock::time_point lastByte_{};
  // The rate is measured over spans of at least UpdateInterval, so that samples a few
  // microseconds apart make no noise.
  std::int64_t spanDone_ = 0;
  Clock::time_point spanStart_{};
  double rate_ = -1;  // bytes per second; negative while unknown
  // What was given last: nothing yet, a running transfer, or its end or stall.
  enum class Given { Nothing, Running, Final } given_ = Given::Nothing;
  Clock::time_point givenAt_{};
};
