#pragma once
// What the user is told of a connect that did not connect. The log says nothing of it; the
// window shows this beside the host box instead. Thread-safe.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "common/core/status.h"
#include "common/core/tcp_connection.h"

// "No server at <host>:<port>: <why>", the texts as typed, for example "No server at
// localhost:4443: connection refused"; nothing for a connect that connected or was taken
// back. `limit` is the time the connect was given.
[[nodiscard]] std::optional<std::string> ConnectFailureText(const ConnectResult& result,
                                                            std::string_view host,
                                                            std::string_view port,
                                                            std::chrono::milliseconds limit);

// An encrypted connect whose handshake failed: "No encrypted server at <host>:<port>: it did
// not answer the handshake (<why>); turn the lock off to send in plain", where why is what
// ended it (OpenSSL's reason, "no answer within 10 s" when `failure` IsTimedOut), and the
// parentheses go where nothing says more.
[[nodiscard]] std::string NoEncryptedServerText(std::string_view host, std::string_view port,
                                                const Status& failure,
                                                std::chrono::milliseconds limit);
// A Server whose key is not the one pinned for host:port; `key` is the one it showed, in
// groups.
[[nodiscard]] std::string KeyChangedText(std::string_view host, std::string_view port,
                                         std::string_view key);
