#pragma once
// Tells a peer that has stopped sending file content from one that TCP is still carrying
// through loss or an outage. A lost segment at a long round trip takes a second or more to
// repair, and after an outage the sender's backed-off retransmissions bring the first new
// byte about twice the outage later: a receiver that gives up after a short silence throws
// away transfers that would arrive whole. So a transfer is taken for stalled only when
// neither content nor any data segment (TCP_INFO's count, where the system gives one) has
// arrived for the whole limit.
//
// Not thread-safe: one session owns it. Times come from the caller, so tests need no clock.
#include <chrono>
#include <cstdint>
#include <optional>

class StallWatch {
public:
  using Clock = std::chrono::steady_clock;

  // Watches from `start`, when the connection had taken in `segments` data segments.
  StallWatch(std::chrono::milliseconds limit, Clock::time_point start,
             std::optional<std::uint32_t> segments)
      : limit_(limit), since_(start), segments_(segments) {}

  // Content was read. Reads no clock: the next quiet wait counts the silence from its end.
  void ContentArrived() { arrived_ = true; }

  // After a wait that brought nothing: whether the peer has been silent for the whole limit.
  // `segments` is the connection's count of data segments now, or nothing where unknown.
  [[nodiscard]] bool Stalled(Clock::time_point now, std::optional<std::uint32_t> segments);

private:
  const std::chrono::milliseconds limit_;
  // When the peer was last seen sending: at the start, or the end of the last wait after
  // which content or a new segment was found.
  Clock::time_point since_;
  bool arrived_ = false;
  std::optional<std::uint32_t> segments_;
};
