#pragma once
// What the user is told of a connect that did not connect. The log says nothing of it; the
// window shows this beside the host box instead. Thread-safe.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "common/core/tcp_connection.h"

// "No server at <host>:<port>: <why>", the texts as typed, for example "No server at
// localhost:4443: connection refused"; nothing for a connect that connected or was taken
// back. `limit` is the time the connect was given.
[[nodiscard]] std::optional<std::string> ConnectFailureText(const ConnectResult& result,
                                                            std::string_view host,
                                                            std::string_view port,
                                                            std::chrono::milliseconds limit);
