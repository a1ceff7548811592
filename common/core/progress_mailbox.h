#pragma once
// Gauge reports from any thread to one consumer, coalesced: only the newest waits, and one
// call of `post` at a time asks the consumer to take it, however many reports come meanwhile.
// The start of a transfer is never lost behind the reports after it: each report carries the
// number of the transfer it belongs to, with that transfer's name, so the consumer sees that
// a transfer began even when it only takes a later report. Thread-safe.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/core/mutex.h"

class ProgressMailbox {
public:
  struct Report {
    std::int64_t position = 0;
    std::int64_t size = 0;
    std::int64_t value = 0;      // the gauge's, GaugeValue(position, size)
    std::uint64_t transfer = 0;  // how many transfers began up to this one's
    std::string fileName;        // of the transfer; empty when nobody named it

    friend bool operator==(const Report&, const Report&) = default;
  };

  // `post` asks the consumer to Take; it runs in the thread that calls Post, outside the
  // mailbox's lock, and may not call Post itself.
  explicit ProgressMailbox(std::function<void()> post);
  ProgressMailbox(const ProgressMailbox&) = delete;
  ProgressMailbox& operator=(const ProgressMailbox&) = delete;

  // Starts the next transfer, of size bytes of the file called fileName (empty: unnamed;
  // both empty: the gauge is cleared): its start, (0, size), is the newest report. Any thread.
  void Begin(std::string_view fileName, std::int64_t size);
  // Makes (position, size) of the transfer begun last the newest report. Any thread; it
  // copies no name, as it runs for every report of a transfer. True when the gauge shows
  // something new by it: a value it did not show before, or the first report of a transfer.
  bool Store(std::int64_t position, std::int64_t size);
  // Runs `post`, unless a call of it has not been answered by Take yet. Any thread.
  void Post();

  // The newest report, answering the call of `post` that is waiting: a report stored from now
  // on is posted again. The consumer.
  [[nodiscard]] Report Take();
  // The newest report, leaving any call of `post` waiting. Any thread.
  [[nodiscard]] Report Newest();

private:
  const std::function<void()> post_;
  Mutex mutex_;
  Report newest_ GUARDED_BY(mutex_);
  // No report of the transfer begun last has been stored yet.
  bool begun_ GUARDED_BY(mutex_) = false;
  std::atomic<bool> posted_{false};
};
