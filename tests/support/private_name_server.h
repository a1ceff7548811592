#pragma once
// Host-name lookups that cannot leave the machine, for tests of what a lookup does when the
// name server is slow or missing. The body runs in a child process with network and mount
// namespaces of its own: only its loopback is up, and its resolver sends every query to
// 127.0.0.1 in there, after the hosts file ("localhost" still resolves from that).
#include <functional>
#include <optional>
#include <string>

enum class NameServer {
  Silent,  // takes the queries and never answers: a lookup waits out the resolver's time-out
  Absent,  // nothing listens: each query is refused at once, and the name does not resolve
};

// Runs body in such a child and gives back the text it returned, or the text of what it
// raised. Checks made inside body do not reach the test: body says in its text what it saw.
// resolverTimeoutSeconds: how long the resolver waits for a silent server. nullopt when the
// child cannot be set up (namespaces need root), for the caller to skip.
[[nodiscard]] std::optional<std::string> RunWithNameServer(NameServer server,
                                                           const std::function<std::string()>& body,
                                                           int resolverTimeoutSeconds = 30);
