// The sender thread's encrypted connects, against our own Server side of TLS and against
// `openssl s_server`: what each outcome of the handshake logs, what its End carries for the
// window, and that nothing is sent before the Server's key is judged.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>

#include "client/core/connect_failure.h"
#include "client/core/sender_thread.h"
#include "common/core/fingerprint.h"
#include "common/core/tls_context.h"
#include "tests/support/fingerprint_print.h"
#include "tests/support/hang_guard.h"
#include "tests/support/loopback.h"
#include "tests/support/messages.h"
#include "tests/support/openssl_server.h"
#include "tests/support/recording_reports.h"
#include "tests/support/status_print.h"
#include "tests/support/test_certificate.h"

// GoogleTest finds PrintTo through the argument's type, so this overload stands outside the
// unnamed namespace below; there a failed comparison would not find it.
void PrintTo(const ServerKey& server, std::ostream* out) {
  PrintTo(server.key, out);
  *out << " named '" << server.name << "'";
}

namespace {

using namespace std::chrono_literals;
using Reports = RecordingReports<SenderThread::End>;
using Clock = TcpConnection::Clock;

std::shared_ptr<const TlsContext> ContextFor(TlsContext::Side side,
                                             const TestCertificate& identity) {
  // Throws instead of asserting: the function returns a value and also runs in the fixture's
  // member initialisers, where ASSERT macros cannot be used. GoogleTest reports the exception as a
  // failure.
  StatusOr<TlsContext> context =
      TlsContext::Make(side, identity.key.get(), identity.certificate.get());
  if (!context.IsOk()) throw std::runtime_error(context.GetStatus().Message());
  return std::make_shared<const TlsContext>(context.Value());
}

Fingerprint KeyOf(const TestCertificate& identity) {
  return Fingerprint::OfCertificate(identity.certificate.get()).Value();
}

// Our own Server side of TLS on a loopback listener, on a thread of its own: it accepts one
// connection, shakes hands and collects what the client sends until it closes.
class TlsLoopbackServer {
public:
  // The thread holds its own shared pointer to the context, so the context lasts as long as the
  // handshake and the reads that use it.
  explicit TlsLoopbackServer(std::shared_ptr<const TlsContext> context)
      : received_(std::async(std::launch::async, [this, context] {
          UniqueFd socket = listener_.Accept();
          // A failure is returned in place of the received bytes, so the test's comparison fails
          // and prints the reason.
          if (!socket.Valid()) return std::string("<no connection>");
          TcpConnection accepted(std::move(socket), "127.0.0.1", "0");
          if (const Status shaken = accepted.StartTls(*context, Clock::now() + HangLimit);
              !shaken.IsOk())
            return "<handshake failed: " + shaken.Message() + ">";
          std::string bytes;
          char buffer[4096];
          for (;;) {
            const ContentRead read = accepted.ReadWithin(buffer, sizeof buffer, HangLimit);
            // Whatever is not bytes ends the collecting, a close as well as HangLimit passing
            // without data; the limit counts anew for each read.
            if (read.arrival != Arrival::Bytes) return bytes;
            bytes.append(buffer, read.bytes);
          }
        })) {}

  [[nodiscard]] std::string PortText() const { return listener_.PortText(); }
  // Waits for the client to close.
  [[nodiscard]] std::string Received() { return received_.get(); }

private:
  // Declared before received_, so that it is listening before the thread starts. It is also
  // destroyed later, because the future's destructor waits for the thread that accepts on it.
  LoopbackServer listener_;
  std::future<std::string> received_;
};

class EncryptedConnectTest : public ::testing::Test {
protected:
  // Without a pinned key the connect ends with a question about the Server's key; with one, the
  // key is judged without asking.
  SenderThread::ConnectJob Encrypted(const std::string& port,
                                     std::optional<Fingerprint> pinned = std::nullopt,
                                     std::chrono::milliseconds limit = HangLimit) const {
    return {"127.0.0.1", port, std::uint16_t(std::stoi(port)), limit,
            SenderThread::Encryption{clientContext_, pinned}};
  }

  SenderThread::Connection Open(const SenderThread::ConnectJob& job) {
    // Success here means only that the job was taken. How the connect went arrives later as an End
    // that carries the same connection.
    const StatusOr<SenderThread::Connection> opened = sender_.Connect(job);
    if (!opened.IsOk()) throw std::runtime_error(opened.GetStatus().Message());
    return opened.Value();
  }

  // The End of the job of that kind on the connection; throws when none came.
  template <typename Job>
  SenderThread::End EndOf(SenderThread::Connection connection) {
    std::optional<SenderThread::End> end =
        reports_.WaitForCompletion([connection](const SenderThread::End& end) {
          // Both parts are needed: one connection gets an End for each of its jobs, and one sender
          // serves several connections in turn.
          return end.connection == connection && std::holds_alternative<Job>(end.job);
        });
    if (!end) throw std::runtime_error("no end of the job");
    return std::move(*end);
  }

  static std::string Endpoint(const std::string& port) { return "127.0.0.1:" + port; }
  Lines ConnectedLog(const std::string& port, const TestCertificate& server) const {
    return {"Connected to '" + Endpoint(port) + "'",
            "#Encrypted; the Server's key is " + KeyOf(server).Grouped()};
  }

  TestCertificate serverIdentity_ = MakeTestCertificate("server");
  // Named like the first on purpose: only the key tells the two apart, so a pin judged by name
  // would let the wrong one pass.
  TestCertificate otherServerIdentity_ = MakeTestCertificate("server");
  std::shared_ptr<const TlsContext> serverContext_ =
      ContextFor(TlsContext::Side::Server, serverIdentity_);
  TestCertificate clientIdentity_ = MakeTestCertificate("client");
  std::shared_ptr<const TlsContext> clientContext_ =
      ContextFor(TlsContext::Side::Client, clientIdentity_);
  Reports reports_;
  // Declared after reports_, so it is destroyed first and never reports to an object that is gone.
  SenderThread sender_{reports_};
};

TEST_F(EncryptedConnectTest, AnUnknownKeyWaitsUnloggedForTheAnswerAndThenConnects) {
  TlsLoopbackServer server(serverContext_);
  const SenderThread::Connection connection = Open(Encrypted(server.PortText()));
  // First contact takes two jobs. The connect ends with an OK status but not connected, and
  // carries the key and name in `unknown`; only the End of the ConfirmJob is connected, and only
  // then do the connect's lines appear in the log.
  const SenderThread::End asking = EndOf<SenderThread::ConnectJob>(connection);
  EXPECT_TRUE(asking.status.IsOk()) << asking.status.Message();
  EXPECT_FALSE(asking.Connected());
  EXPECT_EQ(asking.unknown, std::optional<ServerKey>(ServerKey{KeyOf(serverIdentity_), "server"}));
  EXPECT_EQ(reports_.Displayed(), Lines());

  sender_.Confirm();
  const SenderThread::End confirmed = EndOf<SenderThread::ConfirmJob>(connection);
  EXPECT_TRUE(confirmed.Connected());
  EXPECT_EQ(confirmed.unknown, std::nullopt);
  sender_.SendLine("hello");
  (void)EndOf<SenderThread::LineJob>(connection);
  sender_.Disconnect();
  (void)EndOf<SenderThread::ReleaseJob>(connection);
  // Returns only after the client has closed, hence after Disconnect.
  EXPECT_EQ(server.Received(), LineMessage("hello"));
  // The text 'hello' has length 5, and the line end CR LF brings the bytes sent to 7.
  EXPECT_EQ(reports_.Displayed(),
            Join({ConnectedLog(server.PortText(), serverIdentity_),
                  {OpenBlock, "| Send string 'hello'", "| Send bytes: '7'", "| Send length: 5",
                   CloseBlock, "Disconnected from '" + Endpoint(server.PortText()) + "'"}}));
}

// A line the window posted regardless is not sent while the key waits for its answer, and
// a "no" releases the connection without a line in the log.
TEST_F(EncryptedConnectTest, AnUnknownKeyThatIsNotTrustedSendsNothingAndLogsNothing) {
  TlsLoopbackServer server(serverContext_);
  const SenderThread::Connection connection = Open(Encrypted(server.PortText()));
  ASSERT_TRUE(EndOf<SenderThread::ConnectJob>(connection).unknown);
  sender_.SendLine("not yet");
  // The refused line still gets its End, so whoever waits for it is not left hanging.
  EXPECT_FALSE(EndOf<SenderThread::LineJob>(connection).Connected());
  sender_.Disconnect();
  EXPECT_FALSE(EndOf<SenderThread::ReleaseJob>(connection).Connected());
  // Empty also proves that the handshake succeeded on the server's side, as a failed one would
  // have returned its text in angle brackets.
  EXPECT_EQ(server.Received(), "");
  EXPECT_EQ(reports_.Displayed(), Lines());
}

TEST_F(EncryptedConnectTest, ThePinnedKeyConnectsWithoutAsking) {
  TlsLoopbackServer server(serverContext_);
  const SenderThread::Connection connection =
      Open(Encrypted(server.PortText(), KeyOf(serverIdentity_)));
  const SenderThread::End connected = EndOf<SenderThread::ConnectJob>(connection);
  EXPECT_TRUE(connected.Connected());
  EXPECT_EQ(connected.unknown, std::nullopt);
  sender_.SendLine("hello");
  (void)EndOf<SenderThread::LineJob>(connection);
  sender_.Disconnect();
  EXPECT_EQ(server.Received(), LineMessage("hello"));
  const Lines log = reports_.Displayed();
  // Only the first two lines are compared: the release's End was not waited for, so the line about
  // the disconnect may or may not be there yet.
  EXPECT_EQ(Lines(log.begin(), log.begin() + 2), ConnectedLog(server.PortText(), serverIdentity_));
}

TEST_F(EncryptedConnectTest, AnotherKeyThanThePinnedOneIsRefusedWithNothingSent) {
  TlsLoopbackServer server(serverContext_);
  // Pins the key of the other identity, as if that server had been met here before.
  const SenderThread::Connection connection =
      Open(Encrypted(server.PortText(), KeyOf(otherServerIdentity_)));
  const SenderThread::End refused = EndOf<SenderThread::ConnectJob>(connection);
  EXPECT_FALSE(refused.Connected());
  EXPECT_EQ(refused.unknown, std::nullopt);
  // The text names the key the Server shows now, not the pinned one.
  EXPECT_EQ(refused.status, Status::Refused(KeyChangedText("127.0.0.1", server.PortText(),
                                                           KeyOf(serverIdentity_).Grouped())));
  EXPECT_EQ(server.Received(), "");
  EXPECT_EQ(reports_.Displayed(), Lines());
}

// A peer that is no TLS server: the note says so within the connect's limit, with OpenSSL's
// reason where it gave one, and what reached the peer is the greeting of TLS alone.
TEST_F(EncryptedConnectTest, APlainServerIsNoEncryptedServer) {
  struct Case {
    const char* name;
    std::function<void(int fd)> peer;
    // Between the parentheses of the note; empty: whatever OpenSSL said, but something.
    std::string reason;
  };
  const Case cases[] = {
      {"one that never answers", [](int) {}, "no answer within 300 ms"},
      {"one that answers with a text line",
       [](int fd) { ASSERT_TRUE(WriteAll(fd, "220 ready for you\r\n")); }, ""},
      {"one that closes at once", [](int fd) { ::shutdown(fd, SHUT_WR); },
       "the peer closed the connection"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one recorder, so the log of an earlier row must not count in this one.
    reports_.Clear();
    LoopbackServer server;
    // The limit is short because the row whose peer never answers waits it out in full. The
    // connect succeeds before Accept is called, since the system completes it for a listening
    // socket, and the client is then left waiting in the handshake.
    const SenderThread::Connection connection = Open(Encrypted(server.PortText(), {}, 300ms));
    UniqueFd peer = server.Accept();
    ASSERT_TRUE(peer.Valid());
    c.peer(peer.Get());
    const SenderThread::End end = EndOf<SenderThread::ConnectJob>(connection);
    EXPECT_FALSE(end.Connected());
    const std::string start = "No encrypted server at 127.0.0.1:" + server.PortText() +
                              ": it did not answer the handshake (";
    const std::string tail = "); turn the lock off to send in plain";
    const std::string note = end.status.Message();
    // Guards the cuts below: with a shorter note the unsigned subtractions would wrap around.
    // Strictly greater also demands a reason of at least one character, which is all that the row
    // with an empty reason asks for.
    ASSERT_GT(note.size(), start.size() + tail.size()) << note;
    EXPECT_EQ(note.substr(0, start.size()), start);
    EXPECT_EQ(note.substr(note.size() - tail.size()), tail);
    const std::string reason = note.substr(start.size(), note.size() - start.size() - tail.size());
    if (!c.reason.empty()) {
      EXPECT_EQ(reason, c.reason);
    }
    EXPECT_EQ(reports_.Displayed(), Lines());
    const std::string received = ReadAll(peer.Get());
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received[0], '\x16') << "a TLS handshake record";
    // A line sent in plain would begin with these bytes, so their absence shows that the client
    // did not fall back to sending unencrypted.
    EXPECT_EQ(received.find("line\r\n"), std::string::npos);
  }
}

// As a plain connect that waits: a disconnect takes back a handshake that waits, silently.
TEST_F(EncryptedConnectTest, DisconnectTakesBackAHandshakeThatWaits) {
  LoopbackServer server;
  const SenderThread::Connection connection = Open(Encrypted(server.PortText()));
  UniqueFd peer = server.Accept();
  ASSERT_TRUE(peer.Valid());
  // Reading one byte makes sure that the client is inside the handshake; a Disconnect sent earlier
  // could meet the job before it got there.
  ASSERT_EQ(ReadExactly(peer.Get(), 1), "\x16") << "the handshake has begun";
  sender_.Disconnect();
  const SenderThread::End takenBack = EndOf<SenderThread::ConnectJob>(connection);
  // An OK status without a connection marks a connect that was taken back, where an expired limit
  // would carry a note.
  EXPECT_TRUE(takenBack.status.IsOk()) << takenBack.status.Message();
  EXPECT_FALSE(takenBack.Connected());
  EXPECT_FALSE(EndOf<SenderThread::ReleaseJob>(connection).Connected());
  EXPECT_EQ(reports_.Displayed(), Lines());
}

// Another stack as the Server; its output is what the Client sent, byte for byte.
TEST_F(EncryptedConnectTest, OpenSslServerIsAskedAboutThenGetsTheLine) {
  OpenSslServer server(serverIdentity_);
  const SenderThread::Connection connection = Open(Encrypted(server.PortText()));
  const SenderThread::End asking = EndOf<SenderThread::ConnectJob>(connection);
  ASSERT_TRUE(asking.unknown) << asking.status.Message();
  EXPECT_EQ(asking.unknown->key, KeyOf(serverIdentity_));
  sender_.Confirm();
  ASSERT_TRUE(EndOf<SenderThread::ConfirmJob>(connection).Connected());
  sender_.SendLine("over TLS");
  // A message is two lines, the word "line" and then the text. ReceivedLine splits at the line
  // feed, so the carriage return stays.
  EXPECT_EQ(server.ReceivedLine(), std::optional<std::string>("line\r"));
  EXPECT_EQ(server.ReceivedLine(), std::optional<std::string>("over TLS\r"));
  sender_.Disconnect();
  EXPECT_EQ(server.ReceivedUntilClosed(), "");
}

// The same host and port, another certificate and key behind them: refused, nothing sent.
TEST_F(EncryptedConnectTest, OpenSslServerWithAnotherKeyOnThePinnedPortIsRefused) {
  // Kept outside the block, because the second server needs the port after the first is gone.
  std::uint16_t port = 0;
  {
    OpenSslServer first(serverIdentity_);
    port = first.Port();
    const SenderThread::Connection connection =
        Open(Encrypted(first.PortText(), KeyOf(serverIdentity_)));
    ASSERT_TRUE(EndOf<SenderThread::ConnectJob>(connection).Connected());
    sender_.Disconnect();
    (void)EndOf<SenderThread::ReleaseJob>(connection);
    // Waits for the first connection to be over before its server is destroyed and the port is
    // taken again.
    EXPECT_EQ(first.ReceivedUntilClosed(), "");
  }
  // Same port, other identity, while the client below still pins the first server's key.
  OpenSslServer second(otherServerIdentity_, port);
  const SenderThread::Connection connection =
      Open(Encrypted(second.PortText(), KeyOf(serverIdentity_)));
  const SenderThread::End refused = EndOf<SenderThread::ConnectJob>(connection);
  EXPECT_FALSE(refused.Connected());
  EXPECT_EQ(refused.status, Status::Refused(KeyChangedText("127.0.0.1", second.PortText(),
                                                           KeyOf(otherServerIdentity_).Grouped())));
  EXPECT_EQ(second.ReceivedUntilClosed(), "");
}

}  // namespace
