#include "common/core/line_queue.h"

#include <utility>

LineQueue::LineQueue(std::size_t lineLimit, std::size_t byteLimit, std::function<void()> wake)
    : lineLimit_(lineLimit), byteLimit_(byteLimit), wake_(std::move(wake)) {}

LineQueue::~LineQueue() {
  MutexLock lock(mutex_);
  closed_ = true;
  changed_.NotifyAll();
  while (waiting_ != 0) changed_.Wait(mutex_);
}

void LineQueue::Push(std::string_view line, std::uint64_t notGiven) {
  MutexLock lock(mutex_);
  ++waiting_;
  while (!closed_ && (lines_.Size() >= lineLimit_ || lines_.Bytes() >= byteLimit_))
    changed_.Wait(mutex_);
  --waiting_;
  if (closed_) {
    // The destructor may be waiting for the last of us.
    if (waiting_ == 0) changed_.NotifyAll();
    return;
  }
  lines_.Add(line, notGiven);
  // Under the lock, so that a closing owner cannot go while the wake is on its way.
  if (lines_.Size() == 1) wake_();
}

void LineQueue::TakeAll(LineBatch& lines) {
  {
    const MutexLock lock(mutex_);
    std::swap(lines, lines_);
  }
  changed_.NotifyAll();
}

void LineQueue::Close() {
  {
    const MutexLock lock(mutex_);
    closed_ = true;
  }
  changed_.NotifyAll();
}
