#include "common/core/progress_mailbox.h"

#include <utility>

#include "common/core/gauge.h"

ProgressMailbox::ProgressMailbox(std::function<void()> post) : post_(std::move(post)) {}

bool ProgressMailbox::Store(std::int64_t position, std::int64_t size) {
  const bool reset = position == 0 && size == 0;
  const std::int64_t value = GaugeValue(position, size);
  const MutexLock lock(mutex_);
  const bool changed = reset || value != newest_.value;
  newest_.position = position;
  newest_.size = size;
  newest_.value = value;
  if (reset) {
    ++newest_.transfer;
    newest_.fileName = std::exchange(nextFileName_, {});
  }
  return changed;
}

void ProgressMailbox::NameNextTransfer(std::string_view fileName) {
  const MutexLock lock(mutex_);
  nextFileName_ = fileName;
}

void ProgressMailbox::Post() {
  if (!posted_.exchange(true)) post_();
}

ProgressMailbox::Report ProgressMailbox::Take() {
  // Answered before the report is read, so that a report stored after the read posts again.
  posted_.store(false);
  return Newest();
}

ProgressMailbox::Report ProgressMailbox::Newest() {
  const MutexLock lock(mutex_);
  return newest_;
}
