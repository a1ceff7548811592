#pragma once
// Sets or unsets one variable of this process's environment for the lifetime of the object,
// and puts back what was there. Only while no other thread of the process reads it.
#include <optional>
#include <string>

class ScopedEnvironment {
public:
  // nullopt unsets the variable.
  ScopedEnvironment(std::string name, const std::optional<std::string>& value);
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
  std::string name_;
  std::optional<std::string> previous_;
};
