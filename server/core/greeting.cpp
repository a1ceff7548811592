/*
 * Takes one connection through a chain of checks that ends either in true, with the connection
 * left for the session, or in Refuse, which logs a line and closes it. The first byte picks the
 * branch: a TLS peer is handshaken, the name and key of its certificate are judged against the
 * trusted senders, and the user is asked about an unknown one. The object doing this lives for a
 * single call and holds only references.
 */
#include "server/core/greeting.h"

#include <openssl/x509.h>

#include <string>

#include "common/core/certificate_name.h"
#include "common/core/fingerprint.h"
#include "common/core/tcp_connection.h"
#include "common/core/text.h"
#include "server/core/opening_byte.h"
#include "server/core/server_log_texts.h"
#include "server/core/session.h"
#include "server/core/trusted_senders.h"

namespace {

using Clock = std::chrono::steady_clock;

class Greeting {
public:
  Greeting(TcpConnection& connection, SessionReports& sink, GreetingSettings& settings)
      : connection_(connection), sink_(sink), settings_(settings) {}

  bool Run() {
    LogAccepted(connection_, sink_);
    // One deadline covers both the first byte and the handshake: with a limit of 10 s, a peer that
    // is silent for 7 s has 3 s left to shake hands.
    const Clock::time_point deadline = Clock::now() + settings_.handshakeLimit;
    switch (LookAtOpening(connection_.Descriptor(), deadline)) {
      case Opening::Tls:
        return Encrypted(deadline);
      case Opening::Ended:
        // The session finds the end and logs it, as it always has.
        return true;
      case Opening::Plain:
      case Opening::Silent:
        // Silence until the deadline is no refusal in itself: such a peer goes on to the session
        // like a plain one, and is turned away only under trustedOnly.
        if (!settings_.trustedOnly.load()) return true;
        return Refuse(server_log::PlainRefused);
    }
    return true;
  }

private:
  bool Refuse(const std::string& line) {
    sink_.Display(line);
    connection_.Close();
    return false;
  }

  bool Encrypted(Clock::time_point deadline) {
    if (!settings_.tls) return Refuse(server_log::NoIdentity);
    if (const Status shaken = connection_.StartTls(*settings_.tls, deadline); !shaken.IsOk())
      return Refuse(server_log::HandshakeFailed(HandshakeFailure(shaken)));
    const StatusOr<Fingerprint> key = Fingerprint::OfCertificate(connection_.PeerCertificate());
    if (!key.IsOk()) return Refuse(server_log::HandshakeFailed(key.GetStatus().Message()));
    const std::string name = CertificateName(connection_.PeerCertificate());
    // For the log lines only; judging and keeping a sender use the bare name.
    const std::string quoted = Quoted(name);
    const std::string grouped = key.Value().Grouped();
    // Without a list of trusted senders each key counts as unknown, so the user can still admit
    // its sender.
    const TrustedSenders::Verdict verdict =
        settings_.trusted ? settings_.trusted->Judge(name, key.Value()).verdict
                          : TrustedSenders::Verdict::Unknown;
    if (verdict == TrustedSenders::Verdict::Trusted) {
      sink_.Display(server_log::FromTrusted(quoted, grouped));
      return true;
    }
    if (verdict == TrustedSenders::Verdict::KeyChanged)
      return Refuse(server_log::KeyChanged(quoted, grouped));
    // Read here and not before the handshake, so that a change made meanwhile still counts.
    if (settings_.trustedOnly.load()) return Refuse(server_log::UnknownRefused(quoted, grouped));
    sink_.Display(server_log::FromUnknown(quoted, grouped));
    return Answered(name, key.Value(), grouped);
  }

  std::string HandshakeFailure(const Status& failure) const {
    if (!failure.IsTimedOut()) return failure.Message();
    const std::chrono::milliseconds limit = settings_.handshakeLimit;
    // A limit that is not in whole seconds is given in milliseconds, so that nothing is rounded
    // away: 10000 ms reads "10 s", but 1500 ms reads "1500 ms".
    if (limit % std::chrono::seconds(1) != std::chrono::milliseconds::zero())
      return server_log::HandshakeTimedOut + std::to_string(limit.count()) + " ms";
    return server_log::HandshakeTimedOut +
           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) + " s";
  }

  bool Answered(const std::string& name, const Fingerprint& key, const std::string& grouped) {
    using Answer = AdmissionRequests::Answer;
    // The callback tells whether the peer has closed its side in the meantime. Where nobody can be
    // asked, the outcome is the same as a refusal by the user.
    const Answer answer =
        settings_.requests
            ? settings_.requests->Ask(
                  {name, connection_.RemoteHost() + ":" + connection_.RemotePort(), grouped},
                  settings_.answerLimit,
                  [this] { return connection_.PeerNow() == PeerState::Closed; })
            : Answer::Refused;
    switch (answer) {
      case Answer::Once:
        sink_.Display(server_log::AcceptedOnce);
        return true;
      case Answer::Always:
        // A key that could not be kept changes only the log line: the sender is served this time
        // all the same.
        if (const Status kept = Keep(name, key); !kept.IsOk())
          sink_.Display(server_log::AcceptedNotKept + kept.Message());
        else sink_.Display(server_log::AcceptedAlways);
        return true;
      case Answer::Refused:
        return Refuse(server_log::RefusedByUser);
      case Answer::TimedOut:
        return Refuse(server_log::RefusedUnanswered);
      case Answer::Crowded:
        return Refuse(server_log::RefusedCrowded);
      case Answer::Gone:
        return Refuse(server_log::RefusedGone);
      case Answer::Closed:
        return Refuse(server_log::RefusedStopping);
    }
    return false;
  }

  Status Keep(const std::string& name, const Fingerprint& key) {
    if (!settings_.trusted) return Status::Refused("the file of trusted senders cannot be read");
    return settings_.trusted->Trust(name, key);
  }

  TcpConnection& connection_;
  SessionReports& sink_;
  GreetingSettings& settings_;
};

}  // namespace

bool Greet(TcpConnection& connection, SessionReports& sink, GreetingSettings& settings) {
  return Greeting(connection, sink, settings).Run();
}
