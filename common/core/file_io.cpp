/*
 * Loops over write and read until the whole buffer is done, since either call may handle fewer
 * bytes than asked.
 */
#include "common/core/file_io.h"

#include <unistd.h>

#include <cerrno>

Status WriteAll(int fd, const void* data, std::size_t count) {
  const char* next = static_cast<const char*>(data);
  while (count > 0) {
    const ssize_t written = ::write(fd, next, count);
    if (written < 0 && errno == EINTR) continue;
    // errno has a meaning only after a negative result, so a zero gets its own code.
    if (written <= 0) return Status::FromErrno(written < 0 ? errno : EIO);
    next += written;
    count -= std::size_t(written);
  }
  return {};
}

ReadResult ReadUpTo(int fd, void* data, std::size_t count) {
  char* next = static_cast<char*>(data);
  ReadResult result;
  while (result.count < count) {
    const ssize_t got = ::read(fd, next + result.count, count - result.count);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      result.failure = Status::FromErrno(errno);
      break;
    }
    // End of file leaves failure ok, so a short count alone marks it.
    if (got == 0) break;
    result.count += std::size_t(got);
  }
  return result;
}
