#pragma once
// Whole-buffer reads and writes of a descriptor, retrying what a signal cut short.
#include <sys/types.h>

#include <cstddef>

#include "common/core/status.h"

// Writes all count bytes; or the failed call, without a context (EIO for a write that took
// none, which a regular file never does, so that a failing device cannot loop for ever).
// Allocates nothing, so a signal handler may call it.
[[nodiscard]] Status WriteAll(int fd, const void* data, std::size_t count);

struct ReadResult {
  std::size_t count = 0;  // bytes read before the end of the file or the failure
  Status failure{};       // ok, or the failed call without a context
};

// Reads until count bytes or the end of the file.
[[nodiscard]] ReadResult ReadUpTo(int fd, void* data, std::size_t count);
