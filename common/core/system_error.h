#pragma once
// One place that turns errno into the text a user reads.
#include <stdexcept>
#include <string>

class Status;

// The system's description of an error number ("No space left on device").
[[nodiscard]] std::string ErrnoText(int error);

// A failed system call as an exception, for the helpers of the tests and the benchmark; the
// cores report a Status instead. what() is context + ": " + ErrnoText, as Status::Message(),
// or the Message() of the failure.
class SystemError : public std::runtime_error {
public:
  SystemError(const std::string& context, int error);
  explicit SystemError(const Status& failure);
};
