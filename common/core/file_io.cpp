#include "file_io.h"

#include <unistd.h>

#include <cerrno>

int WriteAll(int fd, const void* data, std::size_t count) {
  const char* next = static_cast<const char*>(data);
  while (count > 0) {
    const ssize_t written = ::write(fd, next, count);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return written < 0 ? errno : EIO;
    next += written;
    count -= std::size_t(written);
  }
  return 0;
}

ssize_t ReadUpTo(int fd, void* data, std::size_t count) {
  char* next = static_cast<char*>(data);
  std::size_t done = 0;
  while (done < count) {
    const ssize_t got = ::read(fd, next + done, count - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    done += std::size_t(got);
  }
  return ssize_t(done);
}
