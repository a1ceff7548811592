/*
 * A watcher thread sleeps until the destructor sets a flag or the limit passes, and then aborts
 * the process from outside the stuck thread.
 */
#include "tests/support/hang_guard.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

HangGuard::HangGuard(std::chrono::seconds limit, std::string step)
    : watcher_([this, limit, step = std::move(step)] {
        std::unique_lock lock(mutex_);
        // The predicate also covers a step that finishes before this wait begins: done_ is already
        // true and no notification is needed.
        if (finished_.wait_for(lock, limit, [this] { return done_; })) return;
        std::fprintf(stderr, "HANG: %s did not finish within %lld s\n", step.c_str(),
                     (long long)limit.count());
        std::abort();
      }) {}

HangGuard::~HangGuard() {
  {
    const std::lock_guard lock(mutex_);
    done_ = true;
  }
  finished_.notify_all();
  watcher_.join();
}
