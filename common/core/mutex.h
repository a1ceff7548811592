#pragma once
// A mutex, its scoped lock and a condition variable that clang's thread-safety analysis
// understands (std::mutex carries no annotations in libstdc++). A wait is written as a loop
// over its condition, so that the analysis sees the guarded members read with the lock held.
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "common/core/thread_annotations.h"

class CAPABILITY("mutex") Mutex {
public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() ACQUIRE() { mutex_.lock(); }
  void Unlock() RELEASE() { mutex_.unlock(); }

private:
  friend class CondVar;
  std::mutex mutex_;
};

class SCOPED_CAPABILITY MutexLock {
public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.Lock(); }
  ~MutexLock() RELEASE() { mutex_.Unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

private:
  Mutex& mutex_;
};

class CondVar {
public:
  explicit CondVar(Mutex& mutex) : mutex_(mutex) {}
  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;

  // Releases the mutex, which the caller holds, while it waits for a notification (or a
  // spurious wake), and holds it again when it returns.
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_.mutex_, std::adopt_lock);
    changed_.wait(lock);
    lock.release();
  }
  // The same, for at most `time`; false when the time ran out.
  template <class Rep, class Period>
  bool WaitFor(std::chrono::duration<Rep, Period> time) {
    std::unique_lock<std::mutex> lock(mutex_.mutex_, std::adopt_lock);
    const bool notified = changed_.wait_for(lock, time) == std::cv_status::no_timeout;
    lock.release();
    return notified;
  }
  void NotifyAll() { changed_.notify_all(); }
  void NotifyOne() { changed_.notify_one(); }

private:
  Mutex& mutex_;
  std::condition_variable changed_;
};
