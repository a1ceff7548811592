#pragma once
// A child process that sends bytes on a connection the parent made and then waits to be
// killed, as a client program that dies mid-file.
#include <sys/types.h>

#include <string>

#include "common/core/unique_fd.h"

class SenderProcess {
public:
  // Forks; the child sends bytes on socket (the parent's copy is closed) and pauses. The
  // bytes must outlive the child.
  SenderProcess(UniqueFd socket, const std::string& bytes);
  // Kills and reaps a child still there.
  ~SenderProcess();
  SenderProcess(const SenderProcess&) = delete;
  SenderProcess& operator=(const SenderProcess&) = delete;

  // Waits until the child has sent everything; false when it failed or died.
  [[nodiscard]] bool WaitUntilSent();
  // SIGKILL, and reaps it.
  void Kill();

private:
  pid_t pid_ = -1;
  UniqueFd done_;  // reading end of a pipe the child writes one byte to when it has sent
};
