#pragma once
// Display and Progress of a window, callable from any thread. A line from another thread
// reaches the log through a queued call, so the lines of one thread keep their order;
// gauge values from other threads are coalesced: at most one update waits at a time and
// the newest value wins, so a transfer never floods the event loop.
#include <QObject>
#include <QPointer>

#include <atomic>
#include <cstdint>
#include <string_view>

class ActivityLog;
class Gauge;

class WindowReporter : public QObject {
  Q_OBJECT
public:
  // Lives in the thread of the widgets; both must outlive it or be its siblings.
  WindowReporter(ActivityLog* log, Gauge* gauge, QObject* parent);

  // Appends "[" time "] " text as one line. Any thread.
  void Display(std::string_view text);
  // Sets the gauge to the percentage of position in size. Any thread.
  void Progress(std::int64_t position, std::int64_t size);

private:
  void ApplyPendingProgress();

  QPointer<ActivityLog> log_;
  QPointer<Gauge> gauge_;
  std::atomic<std::int64_t> pendingProgress_{0};
  std::atomic<bool> progressPosted_{false};
};
