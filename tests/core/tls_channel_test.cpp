/*
 * Drives TLS handshakes, reads, writes and looks at the peer over real loopback sockets, mostly
 * between two ends in this process and twice against the openssl command line program. A completed
 * handshake needs both ends at work at once, so the other end runs on its own thread or in a child
 * process. The channels are given bare descriptors whose owners the tests keep beside them, which
 * lets a test write to a socket or shut it down beneath its channel. Handshakes and reads take
 * absolute deadlines on the channel's own clock.
 */
#include "common/core/tls_channel.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>

#include <future>
#include <string>
#include <thread>

#include "common/core/tls_context.h"
#include "tests/support/loopback.h"
#include "tests/support/piped_child.h"
#include "tests/support/status_print.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_certificate.h"

namespace {

using namespace std::chrono_literals;
using Clock = TlsChannel::Clock;

// Throws instead of using ASSERT, which needs a function returning void; the fixture also calls
// this from its member initialisers, where an exception is what reports the failure.
TlsContext ContextFor(TlsContext::Side side, const TestCertificate& identity) {
  StatusOr<TlsContext> context =
      TlsContext::Make(side, identity.key.get(), identity.certificate.get());
  if (!context.IsOk()) throw std::runtime_error(context.GetStatus().Message());
  return context.Value();
}

// Two sockets of one loopback connection: the connecting side's and the accepted one.
struct SocketPair {
  UniqueFd client;
  UniqueFd server;
};
// One thread can do both halves because the kernel completes a connection to a listening socket
// before anyone accepts it. The listener goes away on return, while the accepted socket lives on
// by itself.
SocketPair Connected() {
  LoopbackServer listener;
  SocketPair pair;
  pair.client = ConnectTo(listener.Port());
  pair.server = listener.Accept();
  return pair;
}

class TlsChannelTest : public ::testing::Test {
protected:
  TestCertificate serverIdentity_ = MakeTestCertificate("server");
  TestCertificate clientIdentity_ = MakeTestCertificate("client");
  // The contexts are built from the identities above, and members are initialised in the order of
  // their declaration, so these two must stay below them.
  TlsContext serverContext_ = ContextFor(TlsContext::Side::Server, serverIdentity_);
  TlsContext clientContext_ = ContextFor(TlsContext::Side::Client, clientIdentity_);

  // Both ends' handshakes at once, the server's on a thread of its own.
  struct Channels {
    // Declared first so that it is destroyed last: the channels go before the descriptors they
    // work on are closed.
    SocketPair sockets;
    std::unique_ptr<TlsChannel> client;
    std::unique_ptr<TlsChannel> server;
  };
  // Failures are only recorded here, and a side that failed is left null, so callers must check
  // both pointers before they use them.
  Channels Handshaken() {
    Channels channels{Connected(), nullptr, nullptr};
    // The launch policy matters: with the default one the server's half could be deferred until
    // get(), which is reached only after the client's half has given up waiting for it.
    auto server = std::async(std::launch::async, [&] {
      return TlsChannel::Handshake(serverContext_, channels.sockets.server.Get(),
                                   Clock::now() + 5s);
    });
    StatusOr<std::unique_ptr<TlsChannel>> client =
        TlsChannel::Handshake(clientContext_, channels.sockets.client.Get(), Clock::now() + 5s);
    StatusOr<std::unique_ptr<TlsChannel>> accepted = server.get();
    EXPECT_TRUE(client.IsOk()) << client.GetStatus().Message();
    EXPECT_TRUE(accepted.IsOk()) << accepted.GetStatus().Message();
    if (client.IsOk()) channels.client = std::move(client.Value());
    if (accepted.IsOk()) channels.server = std::move(accepted.Value());
    return channels;
  }

  // The server's handshake on an accepted socket whose peer `peer` plays the client.
  Status ServerHandshakeWith(const std::function<void(int fd)>& peer,
                             std::chrono::milliseconds limit = 5s) {
    SocketPair sockets = Connected();
    std::thread client([&] { peer(sockets.client.Get()); });
    StatusOr<std::unique_ptr<TlsChannel>> accepted =
        TlsChannel::Handshake(serverContext_, sockets.server.Get(), Clock::now() + limit);
    ::shutdown(sockets.client.Get(), SHUT_RDWR);
    // The shutdown has to come before this join, since it releases a peer still blocked in a read
    // on its socket; without it the join could wait forever.
    client.join();
    return accepted.IsOk() ? Status() : accepted.GetStatus();
  }
};

TEST_F(TlsChannelTest, CarriesBytesBothWaysAndShowsEachSideTheOthersCertificate) {
  Channels channels = Handshaken();
  ASSERT_TRUE(channels.client && channels.server);
  EXPECT_EQ(X509_cmp(channels.server->PeerCertificate(), clientIdentity_.certificate.get()), 0);
  EXPECT_EQ(X509_cmp(channels.client->PeerCertificate(), serverIdentity_.certificate.get()), 0);

  // More than one record's worth, so that the reads must gather it.
  const std::string sent(100'000, 'x');
  // The write runs on its own thread because it may have to wait for room until the reader below
  // drains the socket. A TLS record carries at most 16384 bytes, so 100000 bytes take at least
  // seven.
  auto writer = std::async(std::launch::async,
                           [&] { return channels.client->Write(sent.data(), sent.size()); });
  std::string received;
  char buffer[65536];
  while (received.size() < sent.size()) {
    const TlsChannel::ReadResult read =
        channels.server->Read(buffer, sizeof buffer, Clock::now() + 5s);
    // Leaving at once matters here: after an end or a timeout nothing is appended, and the loop
    // would go on asking.
    ASSERT_EQ(read.end, TlsChannel::ReadEnd::Bytes);
    received.append(buffer, read.bytes);
  }
  EXPECT_TRUE(writer.get().IsOk());
  EXPECT_EQ(received, sent);
}

TEST_F(TlsChannelTest, ReadTellsAQuietPeerFromOneThatClosed) {
  Channels channels = Handshaken();
  ASSERT_TRUE(channels.client && channels.server);
  char byte;
  // Running out of time is not an end: the channel stays usable, and the later read on it must
  // report the close.
  EXPECT_EQ(channels.server->Read(&byte, 1, Clock::now() + 50ms).end, TlsChannel::ReadEnd::Nothing);
  EXPECT_EQ(channels.server->LookAtPeer(), TlsChannel::Peer::Quiet);
  channels.client->Close();
  EXPECT_EQ(channels.server->Read(&byte, 1, Clock::now() + 5s).end, TlsChannel::ReadEnd::Ended);
}

// A record cut off where its peer went away is no data: the read ends, as a reset would.
TEST_F(TlsChannelTest, ARecordCutShortEndsTheRead) {
  Channels channels = Handshaken();
  ASSERT_TRUE(channels.client && channels.server);
  // The header of a record of 1000 bytes, and 10 of them.
  const std::string header("\x17\x03\x03\x03\xe8" + std::string(10, 'z'), 15);
  // Written straight to the socket, beneath the client's channel. The header's last two bytes give
  // the length, 3 * 256 + 232 = 1000, so with 10 bytes sent the record lacks 990.
  ASSERT_TRUE(WriteAll(channels.sockets.client.Get(), header));
  char buffer[64];
  EXPECT_EQ(channels.server->Read(buffer, sizeof buffer, Clock::now() + 50ms).end,
            TlsChannel::ReadEnd::Nothing);
  ::shutdown(channels.sockets.client.Get(), SHUT_WR);
  EXPECT_EQ(channels.server->Read(buffer, sizeof buffer, Clock::now() + 5s).end,
            TlsChannel::ReadEnd::Ended);
}

TEST_F(TlsChannelTest, AShutDownSocketEndsAWriteThatWaitsForRoom) {
  Channels channels = Handshaken();
  ASSERT_TRUE(channels.client && channels.server);
  const std::string block(1 << 20, 'x');
  // The write takes no deadline, so the shutdown has to end it. Shutting down instead of closing
  // keeps the descriptor number from being reused while the other thread still writes to it.
  std::thread interrupter([&] {
    std::this_thread::sleep_for(50ms);
    ::shutdown(channels.sockets.client.Get(), SHUT_RDWR);
  });
  // The loop stops after 64 blocks of 1 MiB, so it ends even if each write were to succeed.
  Status written;
  // Nobody reads: the socket's buffers fill, and the write waits until the shutdown.
  for (int i = 0; i < 64 && written.IsOk(); ++i)
    written = channels.client->Write(block.data(), block.size());
  interrupter.join();
  EXPECT_FALSE(written.IsOk());
}

TEST_F(TlsChannelTest, AServerHandshakeFailsWithItsReason) {
  // The length is explicit because the text holds a NUL. It is a five-byte record header
  // announcing five bytes, followed by those five, which are no handshake message.
  const std::string junk("\x16\x03\x01\x00\x05hello", 10);
  struct Case {
    const char* name;
    std::function<void(int)> peer;
    // When empty, the message is not compared and the row asks only for a failure.
    std::string reason;
  };
  const Case cases[] = {
      {"a peer that closes at once", [](int fd) { ::shutdown(fd, SHUT_WR); },
       "the peer closed the connection"},
      {"junk after a handshake record's first byte", [&junk](int fd) { (void)WriteAll(fd, junk); },
       ""},
      {"a client without a certificate",
       [](int fd) {
         SSL_CTX* bare = SSL_CTX_new(TLS_client_method());
         SSL* ssl = SSL_new(bare);
         SSL_set_fd(ssl, fd);
         (void)SSL_connect(ssl);
         // In TLS 1.3 a client can finish its handshake before the server has judged its
         // certificate, so this read keeps the connection up until the server's refusal arrives.
         char byte;
         (void)SSL_read(ssl, &byte, 1);
         SSL_free(ssl);
         SSL_CTX_free(bare);
       },
       "peer did not return a certificate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Status status = ServerHandshakeWith(c.peer);
    EXPECT_FALSE(status.IsOk());
    if (!c.reason.empty()) {
      EXPECT_EQ(status.Message(), c.reason);
    }
  }
}

TEST_F(TlsChannelTest, AHandshakeThatStallsEndsAtItsDeadline) {
  // Half a ClientHello's record header, and then nothing.
  const Status status = ServerHandshakeWith(
      [](int fd) {
        (void)WriteAll(fd, std::string("\x16\x03\x01", 3));
        // The peer stays silent with its socket open, so that only the deadline can end the
        // handshake; the helper's shutdown then ends this recv.
        char byte;
        (void)::recv(fd, &byte, 1, 0);
      },
      100ms);
  EXPECT_EQ(status, Status::FromErrno(ETIMEDOUT));
}

TEST_F(TlsChannelTest, AStopEndsAHandshakeThatWaits) {
  SocketPair sockets = Connected();
  // The stop says yes whenever it is asked, and the other end never speaks. Only the stop can
  // therefore end this soon, and ECANCELED tells it from the 60 s deadline, which would give
  // ETIMEDOUT.
  const StatusOr<std::unique_ptr<TlsChannel>> handshake = TlsChannel::Handshake(
      clientContext_, sockets.client.Get(), Clock::now() + 60s, [] { return true; });
  EXPECT_EQ(handshake.GetStatus(), Status::FromErrno(ECANCELED));
}

// Another stack as the peer: OpenSSL's own server refuses nothing we do, sends tickets our
// Server never sends, and a client of TLS 1.2 only is refused by ours.
class OtherStackTest : public TlsChannelTest {
protected:
  TempDir folder_;
};

TEST_F(OtherStackTest, AClientOfTls12OnlyIsRefused) {
  // The command line program reads its key and certificate from files, so the identity held in
  // memory is written out first.
  const std::string key = clientIdentity_.WriteKey(folder_.Path().string(), "c");
  const std::string certificate = clientIdentity_.WriteCertificate(folder_.Path().string(), "c");
  LoopbackServer listener;
  PipedChild client({"openssl", "s_client", "-quiet", "-tls1_2", "-connect",
                     "127.0.0.1:" + listener.PortText(), "-key", key, "-cert", certificate},
                    {});
  ASSERT_TRUE(client.Started());
  UniqueFd accepted = listener.Accept();
  ASSERT_TRUE(accepted.Valid());
  const StatusOr<std::unique_ptr<TlsChannel>> handshake =
      TlsChannel::Handshake(serverContext_, accepted.Get(), Clock::now() + 5s);
  EXPECT_EQ(handshake.GetStatus(), Status::Refused("unsupported protocol"));
}

TEST_F(OtherStackTest, TicketsFromAnotherServerLeaveThePeerQuiet) {
  const std::string key = serverIdentity_.WriteKey(folder_.Path().string(), "s");
  const std::string certificate = serverIdentity_.WriteCertificate(folder_.Path().string(), "s");
  // The child must be told its port on the command line, so a free one is chosen before it starts.
  const std::uint16_t port = FreePort();
  PipedChild server(
      {"openssl", "s_server", "-quiet", "-accept", "127.0.0.1:" + std::to_string(port), "-key", key,
       "-cert", certificate, "-naccept", "1"},
      {});
  ASSERT_TRUE(server.Started());
  UniqueFd socket;
  // The child needs a while before it listens, so refused connections are retried for about 5 s,
  // 500 times 10 ms. Those attempts do not use up its single accept, as they never reach it.
  for (int i = 0; i < 500 && !socket.Valid(); ++i) {
    socket = ConnectTo(port);
    if (!socket.Valid()) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(socket.Valid());
  StatusOr<std::unique_ptr<TlsChannel>> channel =
      TlsChannel::Handshake(clientContext_, socket.Get(), Clock::now() + 5s);
  ASSERT_TRUE(channel.IsOk()) << channel.GetStatus().Message();
  TlsChannel& client = *channel.Value();
  EXPECT_EQ(X509_cmp(client.PeerCertificate(), serverIdentity_.certificate.get()), 0);
  // The tickets arrive just after the handshake; a line then makes the server write it out.
  ASSERT_TRUE(client.Write("line\r\n", 6).IsOk());
  // Seeing the line shows that the server is past its handshake and has sent its tickets. The CR
  // is still there because ReadLine takes off only the LF.
  ASSERT_EQ(server.ReadLine(5000), std::optional<std::string>("line\r"));
  // The tickets are bytes on the socket but no application data, so a look that went by the socket
  // being readable would wrongly report Sent.
  EXPECT_EQ(client.LookAtPeer(), TlsChannel::Peer::Quiet);
  ASSERT_TRUE(server.WriteLine("spoken"));
  TlsChannel::Peer peer = TlsChannel::Peer::Quiet;
  // The child forwards its input in its own time, so this polls for up to about 5 s. It stops at
  // the first answer other than Quiet, and a lost connection then fails the check below.
  for (int i = 0; i < 500 && peer == TlsChannel::Peer::Quiet; ++i) {
    peer = client.LookAtPeer();
    if (peer == TlsChannel::Peer::Quiet) std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(peer, TlsChannel::Peer::Sent);
}

}  // namespace
