/*
 * Checks that an IPv4 address gives back its host text and port, first for addresses built in
 * memory and then for ones read from live sockets. The socket cases compare the optional address
 * with the plain port lookups, which must agree. Where a socket has no IPv4 end to report, the
 * address is empty and the port is 0.
 */
#include "common/core/ipv4_address.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/core/unique_fd.h"
#include "tests/support/loopback.h"

namespace {

TEST(Ipv4AddressTest, ShowsTheHostAndPortItWasMadeFor) {
  struct Case {
    const char* name;
    Ipv4Address address;
    std::string host;
    std::uint16_t port;
  };
  // Port 0x1234 is 4660; with its two bytes swapped it would read 13330, so a missed byte order
  // conversion shows. Likewise 0x0A0102FE has four different bytes and must read 10.1.2.254.
  const std::vector<Case> cases = {
      {"loopback", Ipv4Address::Loopback(4443), "127.0.0.1", 4443},
      {"any", Ipv4Address::Any(80), "0.0.0.0", 80},
      {"a port whose bytes differ", Ipv4Address::Loopback(0x1234), "127.0.0.1", 0x1234},
      {"the highest port", Ipv4Address::Any(65535), "0.0.0.0", 65535},
      {"made from a host", Ipv4Address(in_addr{htonl(0x0A0102FE)}, 1), "10.1.2.254", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.address.HostText(), c.host);
    EXPECT_EQ(c.address.Port(), c.port);
  }
}

// What the system reads back is what was bound and connected to, in the order the network
// keeps its bytes.
TEST(Ipv4AddressTest, ReadsBackTheEndsOfARealConnection) {
  LoopbackServer server;
  const UniqueFd client = ConnectTo(server.Port());
  ASSERT_TRUE(client.Valid());
  const std::optional<Ipv4Address> peer = Ipv4Address::PeerOf(client.Get());
  // Stops the test here, since the lines below dereference the optional.
  ASSERT_TRUE(peer.has_value());
  EXPECT_EQ(peer->HostText(), "127.0.0.1");
  EXPECT_EQ(peer->Port(), server.Port());
  EXPECT_EQ(PeerPortOf(client.Get()), server.Port());

  const std::optional<Ipv4Address> local = Ipv4Address::LocalOf(client.Get());
  ASSERT_TRUE(local.has_value());
  EXPECT_EQ(local->HostText(), "127.0.0.1");
  EXPECT_NE(local->Port(), 0);
  EXPECT_EQ(LocalPortOf(client.Get()), local->Port());
}

TEST(Ipv4AddressTest, NoAddressForWhatIsNoIpv4Socket) {
  const UniqueFd unbound(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  EXPECT_EQ(PeerPortOf(unbound.Get()), 0) << "not connected";
  EXPECT_FALSE(Ipv4Address::PeerOf(unbound.Get()).has_value());
  int ends[2];
  // A local socket pair has valid descriptors but another address family, so this covers more than
  // a failed system call.
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  const UniqueFd first(ends[0]), second(ends[1]);
  EXPECT_FALSE(Ipv4Address::LocalOf(first.Get()).has_value()) << "a local socket";
  EXPECT_EQ(LocalPortOf(first.Get()), 0);
  EXPECT_EQ(LocalPortOf(-1), 0) << "no descriptor";
}

}  // namespace
