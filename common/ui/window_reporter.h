#pragma once
// Display and Progress of a window, callable from any thread.
//
// Lines from other threads wait in one bounded queue, which the window takes whole, once
// per turn of its event loop, into the log in one edit. A thread that finds the queue full
// waits until the window has taken it: a session then reads nothing more, and TCP slows its
// peer, so that no line is dropped and memory stays flat however fast lines come. The lines
// of one thread keep their order. The window's own lines follow whatever waits in the queue
// and are in the log when Display returns.
//
// Gauge values from other threads are coalesced: at most one update waits at a time and the
// newest value wins, so a transfer never floods the event loop.
#include <QObject>
#include <QPointer>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string_view>

#include "activity_log.h"

class Gauge;

// Lines on their way from producer threads to one consumer. Thread-safe.
class LineQueue {
public:
  // `wake` runs, under the queue's lock, when a line arrives in an empty queue; it must not
  // call the queue (posting an event is what it is for).
  LineQueue(std::size_t limit, std::function<void()> wake);
  // Closes, and waits until no producer waits in Push any more. No Push may start after.
  ~LineQueue();
  LineQueue(const LineQueue&) = delete;
  LineQueue& operator=(const LineQueue&) = delete;

  // Adds the line, first waiting while `limit` lines wait; drops it once the queue is
  // closed, also while waiting. Never from the consumer's thread, which would wait for
  // itself.
  void Push(std::string_view line);
  // Everything waiting, oldest first, into `lines`, which was empty; the queue keeps what
  // `lines` had allocated, and the waiting producers go on.
  void TakeAll(LineBatch& lines);
  // From now on Push drops its line and returns at once. Any thread.
  void Close();

private:
  const std::size_t limit_;
  const std::function<void()> wake_;
  std::mutex mutex_;
  std::condition_variable changed_;
  LineBatch lines_;
  int waiting_ = 0;
  bool closed_ = false;
};

class WindowReporter : public QObject {
  Q_OBJECT
public:
  // Lines that may wait for the window; a thread that finds this many waits. A batch this
  // size goes into the log in a few milliseconds.
  static constexpr std::size_t QueueLimit = 4096;

  // Lives in the thread of the widgets; both must outlive it or be its siblings.
  WindowReporter(ActivityLog* log, Gauge* gauge, QObject* parent);

  // Appends "[" time "] " text as one line. Any thread; from another thread it may wait
  // until the window has taken the lines before it.
  void Display(std::string_view text);
  // Sets the gauge to the percentage of position in size. Any thread.
  void Progress(std::int64_t position, std::int64_t size);

  // For a window that is going away, before it waits for the threads that call Display:
  // from then on Display from another thread drops its line and returns at once, also in
  // a thread already waiting. Any thread.
  void Close();

private:
  // Window thread: what the queue holds, and then `own` when there is one, in one edit.
  void Deliver(const std::string* own = nullptr);
  void ApplyPendingProgress();

  QPointer<ActivityLog> log_;
  QPointer<Gauge> gauge_;
  std::atomic<std::int64_t> pendingProgress_{0};
  std::atomic<bool> progressPosted_{false};
  LineBatch delivered_;  // window thread
  // Last, so that it goes first: a producer still waiting is let go before anything else.
  LineQueue lines_;
};
