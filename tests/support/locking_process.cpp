/*
 * Forks a child that locks a file and keeps the lock until it is released. Two pipes join the
 * processes: on one the child reports a single byte once it has tried the lock, on the other it
 * blocks in a read until the parent's destructor closes the writing end.
 */
#include "tests/support/locking_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "common/core/system_error.h"

namespace {

// The child, which may only make calls that are safe after fork in a threaded process.
[[noreturn]] void HoldLock(const char* file, int report, int release) {
  const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
  const char locked = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'L' : 'F';
  (void)!::write(report, &locked, 1);
  char byte = 0;
  // Nothing is written to this pipe: read returns 0 once every writing end is closed, which the
  // parent's death also brings about.
  while (::read(release, &byte, 1) < 0 && errno == EINTR) {
  }
  ::_exit(0);
}

}  // namespace

LockingProcess::LockingProcess(const std::filesystem::path& file) {
  int report[2];
  int release[2];
  if (::pipe2(report, O_CLOEXEC) != 0) throw SystemError("pipe", errno);
  const UniqueFd reportRead(report[0]);
  const UniqueFd reportWrite(report[1]);
  if (::pipe2(release, O_CLOEXEC) != 0) throw SystemError("pipe", errno);
  const UniqueFd releaseRead(release[0]);
  release_.Reset(release[1]);
  // Built before the fork, since making a string may allocate, which the child must not do.
  const std::string path = file.string();
  pid_ = ::fork();
  if (pid_ < 0) throw SystemError("fork", errno);
  // The child drops its own copy of the writing end first, or its read would never see the pipe
  // end.
  if (pid_ == 0) {
    ::close(release[1]);
    HoldLock(path.c_str(), report[1], release[0]);
  }
  pollfd waiting{reportRead.Get(), POLLIN, 0};
  char answer = 0;
  locked_ =
      ::poll(&waiting, 1, 5000) == 1 && ::read(reportRead.Get(), &answer, 1) == 1 && answer == 'L';
}

LockingProcess::~LockingProcess() {
  // This must come before waitpid: the child ends only when the pipe closes, so the other order
  // would wait forever.
  release_.Reset();
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
}
