/*
 * Remembers the earlier value as an optional, so a variable that was unset is unset again, while
 * one that was empty becomes empty again.
 */
#include "tests/support/scoped_environment.h"

#include <stdlib.h>

namespace {

void Put(const std::string& name, const std::optional<std::string>& value) {
  if (value) ::setenv(name.c_str(), value->c_str(), 1);
  else ::unsetenv(name.c_str());
}

}  // namespace

ScopedEnvironment::ScopedEnvironment(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)) {
  // Copied before Put, which may invalidate the pointer getenv gave.
  if (const char* previous = ::getenv(name_.c_str())) previous_ = previous;
  Put(name_, value);
}

ScopedEnvironment::~ScopedEnvironment() { Put(name_, previous_); }
