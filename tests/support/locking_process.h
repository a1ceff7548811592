#pragma once
// A child process that holds an exclusive flock on a file, as another program writing it
// would, until the object goes. Make it before the test's connections: the child holds a
// copy of every descriptor open when it starts, and a socket it holds does not close.
#include <sys/types.h>

#include <filesystem>

#include "common/core/unique_fd.h"

class LockingProcess {
public:
  // Forks a child that opens `file` for writing (without emptying it) and locks it. Locked()
  // tells whether it got there.
  explicit LockingProcess(const std::filesystem::path& file);
  // Lets the child end and reaps it; the lock goes with it.
  ~LockingProcess();
  LockingProcess(const LockingProcess&) = delete;
  LockingProcess& operator=(const LockingProcess&) = delete;

  [[nodiscard]] bool Locked() const { return locked_; }

private:
  pid_t pid_ = -1;
  UniqueFd release_;  // the child waits until this writing end of a pipe is closed
  bool locked_ = false;
};
