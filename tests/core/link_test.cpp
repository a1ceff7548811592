// A session on a real link that goes dark mid-file, as Wi-Fi does for a second or two: TCP
// holds the connection and resends once the link is back, its retransmissions backed off to
// a silence about twice the outage, and the session must wait that out with the settings
// the Server runs with. Runs as root only, in network namespaces the test makes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "common/core/tcp_connection.h"
#include "common/core/unique_fd.h"
#include "server/core/session.h"
#include "tests/support/namespace_link.h"
#include "tests/support/session_fixture.h"

namespace {

using namespace std::chrono_literals;
using Host = NamespaceLink::Host;

constexpr std::uint16_t Port = 4443;

sockaddr_in ReceiverEndpoint() {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(Port);
  ::inet_pton(AF_INET, NamespaceLink::ReceiverAddress, &address.sin_addr);
  return address;
}

UniqueFd ListenOnReceiver() {
  UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_in address = ReceiverEndpoint();
  if (::bind(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(socket.Get(), 1) != 0)
    socket.Reset();
  return socket;
}

UniqueFd ConnectFromSender() {
  UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_in address = ReceiverEndpoint();
  if (::connect(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    socket.Reset();
  return socket;
}

TEST_F(SessionTest, ReceivesAFileWholeAcrossAnOutageOfTheLink) {
  const NamespaceLink link("10mbit");
  if (!link.Built()) GTEST_SKIP() << link.Failure();
  UniqueFd listening, peer;
  ASSERT_TRUE(link.RunIn(Host::Receiver, [&] { listening = ListenOnReceiver(); }));
  ASSERT_TRUE(listening.Valid());
  ASSERT_TRUE(link.RunIn(Host::Sender, [&] { peer = ConnectFromSender(); }));
  ASSERT_TRUE(peer.Valid());
  TcpConnection accepted(UniqueFd(::accept4(listening.Get(), nullptr, nullptr, SOCK_CLOEXEC)),
                         NamespaceLink::SenderAddress, "1");
  ASSERT_TRUE(accepted.HasSocket());

  // About three seconds at the link's rate, dark from a third of the way for 1.5 s.
  const std::string content = PatternBytes(4 << 20, 27);
  const SessionSettings asTheServerRuns{.downloads = settings.downloads};
  RecordingReports<StoredFile> sink;
  std::thread session([&] { RunSession(accepted, sink, registry, asTheServerRuns); });
  std::thread sender([&] {
    EXPECT_TRUE(WriteAll(peer.Get(), FileMessageHeader("far.bin", content.size()) + content));
    peer.Reset();
  });
  const bool midFile = sink.WaitForPosition(std::int64_t(content.size() / 3));
  EXPECT_TRUE(midFile && link.SetDark(true));
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(link.SetDark(false));
  sender.join();
  session.join();

  EXPECT_EQ(sink.Displayed(),
            SessionLog("'" + std::string(NamespaceLink::SenderAddress) + ":1'",
                       {ReceivedFileLog("far.bin", std::to_string(content.size()))}));
  EXPECT_EQ(DownloadListing(Downloads()), (Listing{{"far.bin", content}}));
}

}  // namespace
