#include "common/core/broken_pipe_guard.h"

#include <pthread.h>

#include <cerrno>
#include <ctime>

namespace {

sigset_t BrokenPipeOnly() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  return set;
}

bool BrokenPipePending() {
  sigset_t pending;
  sigemptyset(&pending);
  return sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
}

}  // namespace

BrokenPipeGuard::BrokenPipeGuard() {
  const sigset_t set = BrokenPipeOnly();
  (void)pthread_sigmask(SIG_BLOCK, &set, &previous_);
  wasBlocked_ = sigismember(&previous_, SIGPIPE) == 1;
  wasPending_ = BrokenPipePending();
}

BrokenPipeGuard::~BrokenPipeGuard() {
  if (wasBlocked_) return;
  if (!wasPending_ && BrokenPipePending()) {
    const sigset_t set = BrokenPipeOnly();
    const timespec now{};
    while (sigtimedwait(&set, nullptr, &now) < 0 && errno == EINTR) {
    }
  }
  (void)pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}
