#pragma once
// A mutex, its scoped lock and a condition variable that clang's thread-safety analysis
// understands (std::mutex carries no annotations in libstdc++). A wait is written as a loop
// over its condition, so that the analysis sees the guarded members read with the lock held.
#include <atomic>
#include <cassert>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "common/core/thread_annotations.h"

class CAPABILITY("mutex") Mutex {
public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() ACQUIRE() {
    mutex_.lock();
    Held();
  }
  void Unlock() RELEASE() {
    Released();
    mutex_.unlock();
  }
  // Tells the analysis that the calling thread holds this mutex where it was locked under
  // another name, one the analysis cannot follow (a reference to it kept elsewhere); a debug
  // build checks that it does.
  void AssertHeld() const ASSERT_CAPABILITY(this) {
    assert(holder_.load(std::memory_order_relaxed) == std::this_thread::get_id());
  }

private:
  friend class CondVar;
  void Held() { holder_.store(std::this_thread::get_id(), std::memory_order_relaxed); }
  void Released() { holder_.store(std::thread::id(), std::memory_order_relaxed); }

  std::mutex mutex_;
  // Only the holder writes it, and only the holder can find its own id in it.
  std::atomic<std::thread::id> holder_;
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

// Every wait names the mutex it releases, which the caller holds; the waits on one CondVar
// that overlap must all name the same one.
class CondVar {
public:
  CondVar() = default;
  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;

  // Releases the mutex while it waits for a notification (or a spurious wake), and holds it
  // again when it returns.
  void Wait(Mutex& mutex) REQUIRES(mutex) {
    std::unique_lock<std::mutex> lock(mutex.mutex_, std::adopt_lock);
    mutex.Released();
    changed_.wait(lock);
    mutex.Held();
    lock.release();
  }
  // The same, for at most `time`; false when the time ran out.
  template <class Rep, class Period>
  bool WaitFor(Mutex& mutex, std::chrono::duration<Rep, Period> time) REQUIRES(mutex) {
    std::unique_lock<std::mutex> lock(mutex.mutex_, std::adopt_lock);
    mutex.Released();
    const bool notified = changed_.wait_for(lock, time) == std::cv_status::no_timeout;
    mutex.Held();
    lock.release();
    return notified;
  }
  void NotifyAll() { changed_.notify_all(); }
  void NotifyOne() { changed_.notify_one(); }

private:
  std::condition_variable changed_;
};
