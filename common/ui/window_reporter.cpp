#include "common/ui/window_reporter.h"

#include <QString>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <utility>

#include "common/core/gauge.h"
#include "common/core/log_line.h"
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
  connect(&detailsTimer_, &QTimer::timeout, this, [this] { ShowDetails(progress_.Newest()); });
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

void WindowReporter::BeginTransfer(std::string_view name, std::int64_t size) {
  // The gauge shows a name cut long before this, so a peer's long name is not kept whole.
  progress_.Begin(name.substr(0, MarkedNameBytes), size);
  if (QThread::currentThread() == thread()) ShowProgress(progress_.Newest());
  else progress_.Post();
}

// Which positions are worth a report is the reporter's to work out (Reports::Progress).
// From another thread, while the details' timer follows the newest report, only what the
// gauge shows anew is posted: a transfer that reports every few blocks then does not wake
// the window for each report.
void WindowReporter::Progress(std::int64_t position, std::int64_t size) {
  const bool news = progress_.Store(position, size);
  if (QThread::currentThread() == thread()) ShowProgress(progress_.Newest());
  else if (news || !detailsFollow_.load(std::memory_order_acquire)) progress_.Post();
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
  // The start of a transfer clears the details; its first report gives them.
  const bool begins = report.transfer != meterTransfer_;
  if (begins) {
    meterTransfer_ = report.transfer;
    meter_.Restart();
    gauge_->SetFileName(report.fileName);
  }
  if (!begins || report.position != 0) meter_.Sample(report.position, report.size, now);
  if (const auto details = meter_.Update(now)) gauge_->SetDetails(QString::fromStdString(*details));
  if (!meter_.Moving(now)) {
    detailsTimer_.stop();
    detailsFollow_.store(false, std::memory_order_release);
  } else if (!detailsTimer_.isActive()) {
    // A moving transfer has had its details given above, so NextUpdate is a real time.
    using std::chrono::milliseconds;
    const auto untilDue = std::chrono::ceil<milliseconds>(meter_.NextUpdate() - now);
    detailsTimer_.start(std::max(untilDue, milliseconds(1)));
    detailsFollow_.store(true, std::memory_order_release);
  }
}
