#include "common/core/system_error.h"

#include <string.h>

#include "common/core/status.h"

std::string ErrnoText(int error) {
  char buffer[256];
  // The GNU strerror_r returns the text, which need not be in buffer.
  return ::strerror_r(error, buffer, sizeof buffer);
}

SystemError::SystemError(const std::string& context, int error)
    : std::runtime_error(context + ": " + ErrnoText(error)) {}

SystemError::SystemError(const Status& failure) : std::runtime_error(failure.Message()) {}
