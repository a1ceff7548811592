#pragma once
// The one way the cores start a thread.
#include <functional>
#include <string>
#include <thread>

#include "common/core/status.h"

// Runs `body` on a new thread, which starts with every signal blocked: signals are the
// window's thread's to take, and a SIGPIPE raised on the new thread stays pending there for
// BrokenPipeGuard to take. Where the system makes no thread, body never runs and the result
// is the failure, in `context` when one is given (as Status::FromErrno words it). Any thread
// may call it; its own signal mask is as it was when it returns.
[[nodiscard]] StatusOr<std::thread> StartThread(std::function<void()> body,
                                                std::string context = {});
