#include "window_reporter.h"

#include <QThread>

#include "activity_log.h"
#include "gauge.h"
#include "gauge_widget.h"
#include "logline.h"
#include "wire.h"

WindowReporter::WindowReporter(ActivityLog* log, Gauge* gauge, QObject* parent)
    : QObject(parent), log_(log), gauge_(gauge) {}

void WindowReporter::Display(std::string_view text) {
  std::string line = LogLineNow(text);
  if (QThread::currentThread() == thread()) {
    if (log_) log_->AppendLine(line);
    return;
  }
  QMetaObject::invokeMethod(
      this, [this, line = std::move(line)] {
        if (log_) log_->AppendLine(line);
      },
      Qt::QueuedConnection);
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
