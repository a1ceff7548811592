#include "common/ui/window_reporter.h"

#include <QString>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <utility>

#include "common/core/gauge.h"
#include "common/core/logline.h"
#include "common/ui/activity_log.h"
#include "common/ui/gauge_widget.h"
#include "common/ui/marked_name.h"

WindowReporter::WindowReporter(ActivityLog* log, GaugeWidget* gauge, QObject* parent)
    : QObject(parent),
      log_(log),
      gauge_(gauge),
      progress_([this] {
        QMetaObject::invokeMethod(
            this, [this] { ApplyPendingProgress(); }, Qt::QueuedConnection);
      }),
      // One delivery is posted while lines wait, however many arrive meanwhile; a delivery
      // still posted when the reporter goes is dropped with it.
      lines_(QueueLimit, QueueBytes, [this] {
        QMetaObject::invokeMethod(
            this, [this] { Deliver(); }, Qt::QueuedConnection);
      }) {
  detailsTimer_.setSingleShot(true);
  detailsTimer_.setTimerType(Qt::PreciseTimer);
  connect(&detailsTimer_, &QTimer::timeout, this, [this] {
    StoreOwnPosition();
    ShowDetails(progress_.Newest());
  });
}

void WindowReporter::Display(std::string_view text, std::uint64_t notGiven) {
  std::string line = LogLineNow(text);
  if (QThread::currentThread() != thread()) {
    lines_.Push(line, notGiven);
    return;
  }
  Deliver(&line, notGiven);
}

void WindowReporter::Close() { lines_.Close(); }

void WindowReporter::Deliver(const std::string* own, std::uint64_t ownNotGiven) {
  delivered_.Clear();
  lines_.TakeAll(delivered_);
  if (own != nullptr) delivered_.Add(*own, ownNotGiven);
  if (log_ && !delivered_.Empty()) log_->AppendLines(delivered_);
}

bool WindowReporter::Progress(std::int64_t position, std::int64_t size) {
  const bool ownThread = QThread::currentThread() == thread();
  if (ownThread && SkipsQuietly(position, size)) return false;
  const bool changed = progress_.Store(position, size);
  if (ownThread) LearnQuietRange(position, size);
  // The same value again is already shown, or on its way in the update that is posted: a
  // transfer reports every 4 KiB and the value changes only once a percent. Its details
  // still go a few times a second, and a reset and the end at once. The window's own
  // thread (the Client's sends) skips it too, since it reports between every two blocks.
  const bool end = size > 0 && position == size;
  if (!changed && !end && !DetailsDue(ownThread)) return false;
  if (ownThread) ShowProgress(progress_.Newest());
  else progress_.Post();
  return changed;
}

// The Client reports between every two blocks it sends, on this thread: a report that
// cannot move the gauge, before the details are due, is only noted for the details timer,
// at the cost of a few comparisons. The clock is looked at every QuietClockEvery-th of them.
bool WindowReporter::SkipsQuietly(std::int64_t position, std::int64_t size) {
  // The end of a transfer is shown at once, also where the gauge reached 100 before it.
  if (size != quietSize_ || position < quietFrom_ || position >= quietUntil_ || position == size)
    return false;
  ownPosition_ = position;
  ownPending_ = true;
  if (++quietReports_ % QuietClockEvery != 0) return true;
  return !DetailsDue(true);
}

void WindowReporter::LearnQuietRange(std::int64_t position, std::int64_t size) {
  ownPending_ = false;
  if (position <= 0 || size <= 0 || position > size) {
    quietSize_ = 0;
    return;
  }
  quietSize_ = size;
  quietFrom_ = position;
  quietUntil_ = NextGaugeChange(position, size);
}

void WindowReporter::StoreOwnPosition() {
  if (!std::exchange(ownPending_, false)) return;
  (void)progress_.Store(ownPosition_, quietSize_);
}

void WindowReporter::NameNextTransfer(std::string_view fileName) {
  // The gauge shows a name cut long before this, so a peer's long name is not kept whole.
  progress_.NameNextTransfer(fileName.substr(0, MarkedNameBytes));
}

void WindowReporter::BeginTransfer(std::string_view name, std::int64_t) {
  NameNextTransfer(name);
  (void)Progress(0, 0);
}

bool WindowReporter::DetailsDue(bool ownThread) const {
  // While the timer brings the details up to date, another thread need not, and reads no
  // clock: the reports come every 4 KiB. The window's own thread cannot count on the timer
  // while it is the one reporting.
  if (!ownThread && timerFollows_.load(std::memory_order_relaxed)) return false;
  return TransferMeter::Clock::now().time_since_epoch().count() >=
         detailsDue_.load(std::memory_order_relaxed);
}

void WindowReporter::ApplyPendingProgress() { ShowProgress(progress_.Take()); }

void WindowReporter::ShowProgress(const Report& report) {
  if (!gauge_) return;
  gauge_->SetProgress(report.value);
  gauge_->SetMaxValue(ProgressMax);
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
  detailsDue_.store(meter_.NextUpdate().time_since_epoch().count(), std::memory_order_relaxed);
  const bool moving = meter_.Moving(now);
  timerFollows_.store(moving, std::memory_order_relaxed);
  if (!moving) {
    detailsTimer_.stop();
  } else if (!detailsTimer_.isActive()) {
    // A moving transfer has had its details given above, so NextUpdate is a real time.
    using std::chrono::milliseconds;
    const auto untilDue = std::chrono::ceil<milliseconds>(meter_.NextUpdate() - now);
    detailsTimer_.start(std::max(untilDue, milliseconds(1)));
  }
}
