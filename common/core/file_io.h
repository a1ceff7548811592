#pragma once
// Whole-buffer reads and writes of a descriptor, retrying what a signal cut short.
#include <sys/types.h>

#include <cstddef>

// Writes all count bytes: 0, or the errno of the failure (EIO for a write that took none,
// which a regular file never does, so that a failing device cannot loop for ever).
[[nodiscard]] int WriteAll(int fd, const void* data, std::size_t count);

// Reads until count bytes or the end of the file: the count read, or -1 with errno set.
[[nodiscard]] ssize_t ReadUpTo(int fd, void* data, std::size_t count);
