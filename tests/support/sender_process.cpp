/*
 * Forks a child that writes a byte string to a connected socket, reports through a pipe once the
 * kernel has taken all of it, and then sleeps until it is killed. The parent keeps only the
 * reading end, so a single read there tells success from the child's death.
 */
#include "tests/support/sender_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "common/core/system_error.h"

namespace {

// In the child of a threaded process: system calls only, no allocation.
[[noreturn]] void SendAndPause(int socket, int done, const char* data, std::size_t size) {
  // Only the connection and the pipe: no copy of the server's own sockets stays here.
  for (int fd = 3; fd < 4096; ++fd)
    if (fd != socket && fd != done) ::close(fd);
  while (size > 0) {
    const ssize_t sent = ::send(socket, data, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) ::_exit(1);
    data += sent;
    size -= std::size_t(sent);
  }
  const char one = 1;
  if (::write(done, &one, 1) != 1) ::_exit(1);
  for (;;) ::pause();
}

}  // namespace

SenderProcess::SenderProcess(UniqueFd socket, const std::string& bytes) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw SystemError("pipe", errno);
  UniqueFd readEnd(ends[0]);
  const UniqueFd writeEnd(ends[1]);
  pid_ = ::fork();
  if (pid_ < 0) throw SystemError("fork", errno);
  if (pid_ == 0) SendAndPause(socket.Get(), writeEnd.Get(), bytes.data(), bytes.size());
  // Only the parent gets here, as the child never returns. Its writeEnd closes on return, which
  // leaves the child as the one writer: if it dies, the pipe reaches end of file.
  done_ = std::move(readEnd);
}

SenderProcess::~SenderProcess() {
  if (pid_ > 0) Kill();
}

bool SenderProcess::WaitUntilSent() {
  pollfd waiting{done_.Get(), POLLIN, 0};
  if (::poll(&waiting, 1, 5000) != 1) return false;
  char byte = 0;
  // A child that died early also wakes poll, by the hang-up; read then returns 0 and the result is
  // false.
  return ::read(done_.Get(), &byte, 1) == 1;
}

void SenderProcess::Kill() {
  ::kill(pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  // Keeps the destructor from signalling a pid that is already reaped and may be given to another
  // process.
  pid_ = -1;
}
