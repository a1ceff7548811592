#pragma once
// Gauge reports from any thread to one consumer, coalesced: only the newest waits, and one
// call of `post` at a time asks the consumer to take it, however many reports come meanwhile.
// A reset, (0, 0), starts a new transfer and is never lost behind the reports after it: each
// report counts the resets before it, so the consumer sees that a transfer began even when it
// only takes a later report. The name given for the next transfer stays with that reset.
// Thread-safe.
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
    std::uint64_t transfer = 0;  // how many resets came before
    std::string fileName;        // of the transfer; empty when nobody named it

    friend bool operator==(const Report&, const Report&) = default;
  };

  // `post` asks the consumer to Take; it runs in the thread that calls Post, outside the
  // mailbox's lock, and may not call Post itself.
  explicit ProgressMailbox(std::function<void()> post);
  ProgressMailbox(const ProgressMailbox&) = delete;
  ProgressMailbox& operator=(const ProgressMailbox&) = delete;

  // Makes (position, size) the newest report; (0, 0) starts the next transfer, under the name
  // given last to NameNextTransfer. True when the gauge would show the report otherwise than
  // the one it replaced: another value or another transfer. Any thread; it copies no name, as
  // it runs for every block of a transfer.
  [[nodiscard]] bool Store(std::int64_t position, std::int64_t size);
  // The file that the next reset starts a transfer of. Any thread.
  void NameNextTransfer(std::string_view fileName);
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
  std::string nextFileName_ GUARDED_BY(mutex_);
  std::atomic<bool> posted_{false};
};
