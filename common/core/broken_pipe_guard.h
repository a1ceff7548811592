#pragma once
// Keeps SIGPIPE from the calling thread while alive: sendfile, unlike send, has no flag that
// keeps a peer that has gone from raising it, and its default action ends the process. A
// SIGPIPE raised meanwhile is taken away before the thread's mask is put back, unless one
// was already pending before; so the thread never sees it. For one thread, the one that made
// the object.
#include <signal.h>

class BrokenPipeGuard {
public:
  BrokenPipeGuard();
  ~BrokenPipeGuard();
  BrokenPipeGuard(const BrokenPipeGuard&) = delete;
  BrokenPipeGuard& operator=(const BrokenPipeGuard&) = delete;

private:
  sigset_t previous_{};
  bool wasPending_ = false;
  bool wasBlocked_ = false;
};
