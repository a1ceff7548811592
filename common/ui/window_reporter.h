#pragma once
// Display and Progress of a window, callable from any thread.
//
// Lines from other threads wait in one queue, bounded in lines and in bytes, which the window
// takes whole, once per turn of its event loop, into the log in one edit. A thread that finds the
// queue full waits until the window has taken it: a session then reads nothing more, and TCP slows
// its peer, so that no line is dropped and memory stays flat however fast lines come. The lines of
// one thread keep their order. The window's own lines follow whatever waits in the queue and are in
// the log when Display returns.
//
// Gauge values from other threads are coalesced: at most one update waits at a time and the
// newest value wins, so a transfer never floods the event loop. The gauge's transfer details
// follow the newest report a few times a second.
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/core/line_batch.h"
#include "common/core/line_queue.h"
#include "common/core/progress_mailbox.h"
#include "common/core/transfer_meter.h"

class ActivityLog;
class GaugeWidget;

class WindowReporter : public QObject {
  Q_OBJECT
public:
  // Lines, and bytes of them, that may wait for the window; a thread that finds this many
  // waits. A batch this size goes into the log in a few milliseconds. Each line counts as
  // much of it as the log shows (LineBatch::ShownBytes at most).
  static constexpr std::size_t QueueLimit = 4096;
  static constexpr std::size_t QueueBytes = 256 * 1024;

  // Lives in the thread of the widgets; both must outlive it or be its siblings.
  WindowReporter(ActivityLog* log, GaugeWidget* gauge, QObject* parent);

  // Appends "[" time "] " text as one line. Any thread; from another thread it may wait
  // until the window has taken the lines before it. `notGiven`: bytes of the line after
  // `text` that its maker did not keep, which the log counts in its mark of a cut line.
  void Display(std::string_view text, std::uint64_t notGiven = 0);
  // A transfer of size bytes of the file called name begins: the gauge and its details start
  // anew and name it (an empty name: unnamed; both empty: the gauge is cleared). Any thread;
  // the name stays with that transfer, however the reports of several threads are coalesced.
  void BeginTransfer(std::string_view name, std::int64_t size);
  // Sets the gauge to the percentage of position in size of the transfer begun last, and its
  // details to the bytes done, the rate and the time left. Any thread.
  void Progress(std::int64_t position, std::int64_t size);

  // For a window that is going away, before it waits for the threads that call Display:
  // from then on Display from another thread drops its line and returns at once, also in
  // a thread already waiting. Any thread.
  void Close();

private:
  using Report = ProgressMailbox::Report;

  // Window thread: what the queue holds, and then `own` when there is one, in one edit.
  void Deliver(const std::string* own = nullptr, std::uint64_t ownNotGiven = 0);

  // Window thread: the newest report of another thread, posted.
  void ApplyPendingProgress();
  void ShowProgress(const Report& report);
  void ShowDetails(const Report& report);

  QPointer<ActivityLog> log_;
  QPointer<GaugeWidget> gauge_;
  LineBatch delivered_;  // window thread

  ProgressMailbox progress_;

  // Window thread only.
  TransferMeter meter_;
  std::uint64_t meterTransfer_ = 0;
  // Brings the details up to date while a transfer moves, from the newest report, whether
  // or not it was posted; and at its stall.
  QTimer detailsTimer_;
  // Whether detailsTimer_ runs, for the threads that report: while it does, they post only
  // what the gauge shows anew.
  std::atomic<bool> detailsFollow_{false};

  // Last, so that it goes first: a producer still waiting is let go before anything else.
  LineQueue lines_;
};
