#pragma once
// Whether this system can look up host and service names. A package build root may lack the
// host table (/etc/hosts) or the services database (/etc/services, from netbase); a test
// that needs one skips with the reason these give. Any thread.
#include <optional>
#include <string>

// Why "localhost" does not resolve to 127.0.0.1 here, or nothing when it does.
[[nodiscard]] std::optional<std::string> WhyLocalhostDoesNotResolve();

// Why the service name "http" does not resolve to port 80 here, or nothing when it does.
[[nodiscard]] std::optional<std::string> WhyServiceNamesDoNotResolve();

// For a row of a table test that looks up "localhost": true, after printing the row's name
// and the reason, when it cannot run here; the other rows still run.
[[nodiscard]] bool SkipRowWithoutLocalhost(const std::string& row);
