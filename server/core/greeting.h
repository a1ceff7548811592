#pragma once
// What happens to an accepted connection before its first message: the Accept line, and for
// a peer that opens with a TLS handshake, the handshake within a limit of its own and the
// judgement of its key. A trusted sender is served at once; an unknown one waits, reading
// nothing, for the user's answer; a sender whose trusted name comes with another key is
// refused. A plain peer is served as it always was, unless the Server takes only trusted
// senders. Every decision is one "#" line after the Accept line, so that a plain session's
// log stays as it was.
//
// Runs on a worker thread before the session, outside the sessions' count, so that peers
// that stall in their handshake never keep a plain sender waiting.
#include <atomic>
#include <chrono>

#include "server/core/admission_requests.h"
#include "server/core/session.h"

class TcpConnection;
class TlsContext;
class TrustedSenders;

struct GreetingSettings {
  // The Server's side of TLS; none when its identity could not be had: a handshake is then
  // refused with a line that says why.
  const TlsContext* tls = nullptr;
  // How long a peer may take over its first byte and its handshake together. Longer than
  // any handshake over a lossy link, and short enough that a stalled one is soon let go.
  std::chrono::milliseconds handshakeLimit = std::chrono::seconds(10);
  // How long an unknown sender waits for the user's answer before it is refused.
  std::chrono::milliseconds answerLimit = std::chrono::minutes(2);
  // Whom an unknown sender asks; none: it is refused.
  AdmissionRequests* requests = nullptr;
  // The senders trusted always; none when their file could not be read.
  TrustedSenders* trusted = nullptr;
  // Plain connections and unknown keys are refused without asking. The window changes it
  // while sessions read it.
  std::atomic<bool> trustedOnly{false};
};

// Logs the Accept line and decides: true when the session is to be served.
[[nodiscard]] bool Greet(TcpConnection& connection, SessionReports& sink,
                         GreetingSettings& settings);
