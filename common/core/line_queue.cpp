#include "common/core/line_queue.h"

#include <utility>

LineQueue::LineQueue(std::size_t lineLimit, std::size_t byteLimit, std::function<void()> wake)
    : lineLimit_(lineLimit), byteLimit_(byteLimit), wake_(std::move(wake)) {}

LineQueue::~LineQueue() {
  std::unique_lock lock(mutex_);
  closed_ = true;
  changed_.notify_all();
  changed_.wait(lock, [this] { return waiting_ == 0; });
}

void LineQueue::Push(std::string_view line, std::uint64_t notGiven) {
  std::unique_lock lock(mutex_);
  ++waiting_;
  changed_.wait(lock, [this] {
    return closed_ || (lines_.Size() < lineLimit_ && lines_.Bytes() < byteLimit_);
  });
  --waiting_;
  if (closed_) {
    // The destructor may be waiting for the last of us.
    if (waiting_ == 0) changed_.notify_all();
    return;
  }
  lines_.Add(line, notGiven);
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
