#include "window_reporter.h"

#include <QThread>

#include <algorithm>
#include <chrono>
#include <utility>

#include "activity_log.h"
#include "gauge.h"
#include "gauge_widget.h"
#include "logline.h"
#include "marked_name.h"
#include "wire.h"

WindowReporter::WindowReporter(ActivityLog* log, GaugeWidget* gauge, QObject* parent)
    : QObject(parent),
      log_(log),
      gauge_(gauge),
      // One delivery is posted while lines wait, however many arrive meanwhile; a delivery
      // still posted when the reporter goes is dropped with it.
      lines_(QueueLimit, QueueBytes, [this] {
        QMetaObject::invokeMethod(
            this, [this] { Deliver(); }, Qt::QueuedConnection);
      }) {
  detailsTimer_.setSingleShot(true);
  detailsTimer_.setTimerType(Qt::PreciseTimer);
  connect(&detailsTimer_, &QTimer::timeout, this, [this] { ShowDetails(Pending()); });
}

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
  const bool reset = position == 0 && size == 0;
  std::int64_t previous = 0;
  Report report{position, size, GaugeValue(position, size), 0, {}};
  {
    const std::lock_guard lock(pendingMutex_);
    previous = pending_.value;
    report.transfer = pending_.transfer + (reset ? 1 : 0);
    report.fileName = reset ? std::exchange(nextFileName_, {}) : pending_.fileName;
    pending_ = report;
  }
  if (QThread::currentThread() == thread()) {
    ShowProgress(report);
    return;
  }
  // The same value again is already shown, or on its way in the update that is posted: a
  // transfer reports every 4 KiB and the value changes only once a percent. Its details
  // still go a few times a second, and a reset at once.
  if (previous == report.value && !reset && !DetailsDue()) return;
  if (!progressPosted_.exchange(true))
    QMetaObject::invokeMethod(
        this, [this] { ApplyPendingProgress(); }, Qt::QueuedConnection);
}

void WindowReporter::NameNextTransfer(std::string_view fileName) {
  std::string name(fileName.substr(0, MarkedNameBytes));
  const std::lock_guard lock(pendingMutex_);
  nextFileName_ = std::move(name);
}

WindowReporter::Report WindowReporter::Pending() {
  const std::lock_guard lock(pendingMutex_);
  return pending_;
}

bool WindowReporter::DetailsDue() const {
  return TransferMeter::Clock::now().time_since_epoch().count() >= detailsDue_.load();
}

void WindowReporter::ApplyPendingProgress() {
  // Cleared before the report is read, so a report stored after the read posts again.
  progressPosted_.store(false);
  ShowProgress(Pending());
}

void WindowReporter::ShowProgress(const Report& report) {
  if (!gauge_) return;
  gauge_->SetProgress(report.value);
  gauge_->SetMaxValue(wire::ProgressMax);
  ShowDetails(report);
}

void WindowReporter::ShowDetails(const Report& report) {
  if (!gauge_) return;
  const TransferMeter::Clock::time_point now = TransferMeter::Clock::now();
  if (report.transfer != meterTransfer_) {
    meterTransfer_ = report.transfer;
    meter_.Restart();
    gauge_->SetFileName(report.fileName);
  }
  if (report.position != 0 || report.size != 0) meter_.Sample(report.position, report.size, now);
  if (const auto details = meter_.Update(now)) gauge_->SetDetails(QString::fromStdString(*details));
  detailsDue_.store(meter_.NextUpdate().time_since_epoch().count());
  if (!meter_.Moving(now)) {
    detailsTimer_.stop();
  } else if (!detailsTimer_.isActive()) {
    // A moving transfer has had its details given above, so NextUpdate is a real time.
    using std::chrono::milliseconds;
    const auto untilDue = std::chrono::ceil<milliseconds>(meter_.NextUpdate() - now);
    detailsTimer_.start(std::max(untilDue, milliseconds(1)));
  }
}
