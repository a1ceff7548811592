/*
 * Checks how the first byte on a fresh connection is classified, and that looking at it leaves it
 * in the socket. Each case connects a client over loopback, lets it act, then looks from the
 * accepted end.
 */
#include "server/core/opening_byte.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <functional>
#include <string>

#include "tests/support/loopback.h"

namespace {

using namespace std::chrono_literals;

TEST(OpeningByteTest, TheFirstByteTellsTlsFromPlainAndIsLeftToBeRead) {
  struct Case {
    const char* name;
    std::function<void(int fd)> peer;
    Opening expected;
  };
  const Case cases[] = {
      {"a TLS handshake record", [](int fd) { (void)WriteAll(fd, "\x16\x03\x01"); }, Opening::Tls},
      {"a line marker", [](int fd) { (void)WriteAll(fd, "line\r\n"); }, Opening::Plain},
      {"a byte that only resembles a record", [](int fd) { (void)WriteAll(fd, "\x17"); },
       Opening::Plain},
      {"a peer that says nothing", [](int) {}, Opening::Silent},
      {"a peer that closes at once", [](int fd) { ::shutdown(fd, SHUT_WR); }, Opening::Ended},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer listener;
    UniqueFd client = ConnectTo(listener.Port());
    UniqueFd accepted = listener.Accept();
    // The client stays open until the iteration ends, so a silent peer differs from one that shut
    // down its sending side.
    c.peer(client.Get());
    EXPECT_EQ(LookAtOpening(accepted.Get(), std::chrono::steady_clock::now() + 50ms), c.expected);
    // MSG_DONTWAIT makes a byte already consumed fail the check at once instead of blocking.
    if (c.expected == Opening::Tls || c.expected == Opening::Plain) {
      char first = 0;
      EXPECT_EQ(::recv(accepted.Get(), &first, 1, MSG_DONTWAIT), 1);
    }
  }
}

}  // namespace
