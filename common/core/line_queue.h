#pragma once
// Lines on their way from producer threads to one consumer, bounded in lines and in bytes: a
// producer that finds the queue full waits until the consumer has taken it. Thread-safe.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "common/core/line_batch.h"
#include "common/core/mutex.h"

class LineQueue {
public:
  // `wake` runs, under the queue's lock, when a line arrives in an empty queue; it must not
  // call the queue (posting an event is what it is for).
  LineQueue(std::size_t lineLimit, std::size_t byteLimit, std::function<void()> wake);
  // Closes, and waits until no producer waits in Push any more. No Push may start after.
  ~LineQueue();
  LineQueue(const LineQueue&) = delete;
  LineQueue& operator=(const LineQueue&) = delete;

  // Adds the line (as LineBatch keeps it), first waiting while `lineLimit` lines or
  // `byteLimit` bytes wait, so that the queue never holds more than byteLimit and one line;
  // drops it once the queue is closed, also while waiting. Never from the consumer's
  // thread, which would wait for itself.
  void Push(std::string_view line, std::uint64_t notGiven = 0);
  // Everything waiting, oldest first, into `lines`, which was empty; the queue keeps what
  // `lines` had allocated, and the waiting producers go on.
  void TakeAll(LineBatch& lines);
  // From now on Push drops its line and returns at once. Any thread.
  void Close();

private:
  const std::size_t lineLimit_;
  const std::size_t byteLimit_;
  const std::function<void()> wake_;
  Mutex mutex_;
  CondVar changed_;
  LineBatch lines_ GUARDED_BY(mutex_);
  int waiting_ GUARDED_BY(mutex_) = 0;
  bool closed_ GUARDED_BY(mutex_) = false;
};
