/*
 * Keeps one report that Begin and Store overwrite under the mutex, while an atomic flag holds back
 * further posts until Take clears it.
 */
#include "common/core/progress_mailbox.h"

#include <utility>

#include "common/core/gauge.h"

ProgressMailbox::ProgressMailbox(std::function<void()> post) : post_(std::move(post)) {}

void ProgressMailbox::Begin(std::string_view fileName, std::int64_t size) {
  const MutexLock lock(mutex_);
  newest_ = {0, size, 0, newest_.transfer + 1, std::string(fileName)};
  begun_ = true;
}

bool ProgressMailbox::Store(std::int64_t position, std::int64_t size) {
  const std::int64_t value = GaugeValue(position, size);
  const MutexLock lock(mutex_);
  // The exchange stands first so that it runs even when the value differs; a first report at value
  // 0, equal to what Begin set, still counts as news.
  const bool news = std::exchange(begun_, false) || value != newest_.value;
  newest_.position = position;
  newest_.size = size;
  newest_.value = value;
  return news;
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
