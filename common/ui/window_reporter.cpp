#include "window_reporter.h"

#include <QThread>

#include <utility>

#include "activity_log.h"
#include "gauge.h"
#include "gauge_widget.h"
#include "logline.h"
#include "wire.h"

LineQueue::LineQueue(std::size_t limit, std::function<void()> wake)
    : limit_(limit), wake_(std::move(wake)) {}

LineQueue::~LineQueue() {
  std::unique_lock lock(mutex_);
  closed_ = true;
  changed_.notify_all();
  changed_.wait(lock, [this] { return waiting_ == 0; });
}

void LineQueue::Push(std::string_view line) {
  std::unique_lock lock(mutex_);
  ++waiting_;
  changed_.wait(lock, [this] { return closed_ || lines_.Size() < limit_; });
  --waiting_;
  if (closed_) {
    // The destructor may be waiting for the last of us.
    if (waiting_ == 0) changed_.notify_all();
    return;
  }
  lines_.Add(line);
  // Under the lock, so that a closing owner cannot go while the wake is on its way.
  if (lines_.Size() == 1) wake_();
}

void LineQueue::TakeAll(LineBatch& lines) {
  {
    const std::lock_guard lock(mutex_);
    std::swap(lines, lines_);
  }
  changed_.notify_all();
}

void LineQueue::Close() {
  {
    const std::lock_guard lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

WindowReporter::WindowReporter(ActivityLog* log, Gauge* gauge, QObject* parent)
    : QObject(parent),
      log_(log),
      gauge_(gauge),
      // One delivery is posted while lines wait, however many arrive meanwhile; a delivery
      // still posted when the reporter goes is dropped with it.
      lines_(QueueLimit,
             [this] { QMetaObject::invokeMethod(this, [this] { Deliver(); }, Qt::QueuedConnection); }) {}

void WindowReporter::Display(std::string_view text) {
  std::string line = LogLineNow(text);
  if (QThread::currentThread() != thread()) {
    lines_.Push(line);
    return;
  }
  Deliver(&line);
}

void WindowReporter::Close() { lines_.Close(); }

void WindowReporter::Deliver(const std::string* own) {
  delivered_.Clear();
  lines_.TakeAll(delivered_);
  if (own != nullptr) delivered_.Add(*own);
  if (log_ && !delivered_.Empty()) log_->AppendLines(delivered_);
}

void WindowReporter::Progress(std::int64_t position, std::int64_t size) {
  const std::int64_t value = GaugeValue(position, size);
  const std::int64_t previous = pendingProgress_.exchange(value);
  if (QThread::currentThread() == thread()) {
    ApplyPendingProgress();
    return;
  }
  // The same value again is already shown, or on its way in the update that is posted: a
  // transfer reports every 4 KiB and the value changes only once a percent.
  if (previous == value) return;
  if (!progressPosted_.exchange(true))
    QMetaObject::invokeMethod(this, [this] { ApplyPendingProgress(); }, Qt::QueuedConnection);
}

void WindowReporter::ApplyPendingProgress() {
  // Cleared before the value is read, so a value stored after the read posts again.
  progressPosted_.store(false);
  if (!gauge_) return;
  gauge_->SetProgress(pendingProgress_.load());
  gauge_->SetMaxValue(wire::ProgressMax);
}
