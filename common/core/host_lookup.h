#pragma once
// How host and port texts typed by the user become an IPv4 address and a port.
#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "common/core/status.h"

// Empty: 0.0.0.0. Digit-led: a dotted IPv4 address, never looked up as a name. Otherwise
// the first IPv4 address the resolver gives. nullopt when there is no address.
[[nodiscard]] std::optional<in_addr> ResolveHost(std::string_view host);

// ResolveHost, for a caller that must be able to stop waiting for it. The resolver can
// take many seconds over a name, and nothing interrupts it, so a name is looked up on a
// thread of its own; a lookup given up (the object destroyed) finishes there by itself and
// its answer is dropped. A text that needs no resolver is answered at once.
// One thread owns the object; the lookup's own thread touches only what it shares with it.
class HostLookup {
public:
  // The most lookup threads that run at once in the process, given up ones included: a
  // name server that never answers would otherwise leave one behind for every attempt.
  static constexpr int MaxThreads = 4;

  // Starts the lookup, unless it needs a thread and MaxThreads are running: then it is
  // Refused and never answers. Where no thread can be made for it, it never answers either,
  // and ThreadFailure says why.
  explicit HostLookup(std::string_view host);

  [[nodiscard]] bool Refused() const { return refused_; }
  // Why no thread could be made for the lookup, the system's reason without a context; ok
  // otherwise.
  [[nodiscard]] const Status& ThreadFailure() const { return threadFailure_; }

  // Waits at most the time (nullopt: without limit); true once the answer is in.
  [[nodiscard]] bool WaitFor(std::optional<std::chrono::milliseconds> time);
  // What ResolveHost would give; only once WaitFor has returned true.
  [[nodiscard]] std::optional<in_addr> Address() const;

private:
  struct Answer;
  std::shared_ptr<Answer> answer_;
  bool refused_ = false;
  Status threadFailure_;
};

// A service name known to the system (any protocol), else the low 16 bits of the text as
// a 32-bit integer; empty is 0. Any other text is refused as ParseInt32 refuses it.
[[nodiscard]] StatusOr<std::uint16_t> ResolvePort(std::string_view port);
