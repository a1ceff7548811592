/*
 * Blocks SIGPIPE for the calling thread on construction, and on destruction consumes one that
 * became pending in between before restoring the saved mask.
 */
#include "common/core/broken_pipe_guard.h"

#include <pthread.h>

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
  // The caller had SIGPIPE blocked already, so the mask needs no change and a pending signal is
  // left for the caller.
  if (wasBlocked_) return;
  // A SIGPIPE that is pending is taken at once: sigwait does not wait for it.
  if (!wasPending_ && BrokenPipePending()) {
    const sigset_t set = BrokenPipeOnly();
    int taken = 0;
    (void)sigwait(&set, &taken);
  }
  (void)pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}
