#pragma once
// Display and Progress of a window, callable from any thread. A line from another thread
// reaches the log through a queued call, so the lines of one thread keep their order;
// gauge values from other threads are coalesced: at most one update waits at a time and
// the newest value wins, so a transfer never floods the event loop. The gauge's transfer
// details follow the newest report a few times a second.
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string_view>

#include "transfer_meter.h"

class ActivityLog;
class Gauge;

class WindowReporter : public QObject {
  Q_OBJECT
public:
  // Lives in the thread of the widgets; both must outlive it or be its siblings.
  WindowReporter(ActivityLog* log, Gauge* gauge, QObject* parent);

  // Appends "[" time "] " text as one line. Any thread.
  void Display(std::string_view text);
  // Sets the gauge to the percentage of position in size, and its details to the bytes
  // done, the rate and the time left; (0, 0) resets both and starts a new transfer. Any
  // thread.
  void Progress(std::int64_t position, std::int64_t size);

private:
  // The newest report, and how many resets came before it.
  struct Report {
    std::int64_t position = 0;
    std::int64_t size = 0;
    std::int64_t value = 0;
    std::uint64_t transfer = 0;
  };

  [[nodiscard]] Report Pending();
  [[nodiscard]] bool DetailsDue() const;
  void ApplyPendingProgress();
  void ShowDetails(const Report& report);

  QPointer<ActivityLog> log_;
  QPointer<Gauge> gauge_;
  std::mutex pendingMutex_;
  Report pending_;  // guarded by pendingMutex_
  std::atomic<bool> progressPosted_{false};

  // Window thread only, but for detailsDue_, which tells other threads from when the
  // details may change again (steady-clock ticks).
  TransferMeter meter_;
  std::uint64_t meterTransfer_ = 0;
  std::atomic<TransferMeter::Clock::rep> detailsDue_{0};
  // Brings the details up to date when reports stop coming: at a stall, or when the last
  // report of a transfer repeated the percentage and was not posted.
  QTimer detailsTimer_;
};
