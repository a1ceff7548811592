#include "common/core/host_lookup.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/core/ipv4_address.h"
#include "common/core/text.h"
#include "tests/support/hang_guard.h"
#include "tests/support/name_databases.h"
#include "tests/support/private_name_server.h"

namespace {

using namespace std::chrono_literals;

std::optional<std::string> Dotted(const std::optional<in_addr>& address) {
  if (!address) return std::nullopt;
  return Ipv4Address(*address, 0).HostText();
}

// The answer of a HostLookup, once it is in; "no answer" when it did not come in time.
std::optional<std::string> LookedUp(const std::string& host) {
  HostLookup lookup(host);
  if (!lookup.WaitFor(HangLimit)) return "no answer";
  return Dotted(lookup.Address());
}

struct HostCase {
  const char* name;
  std::string host;
  std::optional<std::string> expected;
};

TEST(ResolveHostTest, GivesTheAddressOrNone) {
  const std::vector<HostCase> cases = {
      {"empty is the any address", "", "0.0.0.0"},
      {"dotted loopback", "127.0.0.1", "127.0.0.1"},
      {"dotted other", "10.1.2.254", "10.1.2.254"},
      {"dotted broadcast", "255.255.255.255", "255.255.255.255"},
      {"host name", "localhost", "127.0.0.1"},
      {"too many parts", "1.2.3.4.5", std::nullopt},
      {"letters after a dotted address", "127.0.0.1x", std::nullopt},
      {"digit then letters", "1abc", std::nullopt},
      {"digit then a known name", "1localhost", std::nullopt},
      {"part above 255", "256.0.0.1", std::nullopt},
      {"trailing blank", "127.0.0.1 ", std::nullopt},
      // The resolver reads these as 127.0.0.1; a digit-led text must not reach it.
      {"short dotted form", "127.1", std::nullopt},
      {"one decimal number", "2130706433", std::nullopt},
      {"hexadecimal number", "0x7f000001", std::nullopt},
      {"octal parts", "0177.0.0.01", std::nullopt},
      // The C interfaces would see only the text before the NUL.
      {"dotted address then NUL", std::string("127.0.0.1\0x", 11), std::nullopt},
      {"name then NUL", std::string("localhost\0x", 11), std::nullopt},
  };
  for (const HostCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.host == "localhost" && SkipRowWithoutLocalhost(c.name)) continue;
    EXPECT_EQ(Dotted(ResolveHost(c.host)), c.expected);
    EXPECT_EQ(LookedUp(c.host), c.expected);
  }
}

// Asked of a name server on a loopback of the test's own, which knows no names.
TEST(ResolveHostTest, NameThatDoesNotResolveGivesNone) {
  const std::optional<std::string> seen = RunWithNameServer(NameServer::Absent, [] {
    return Dotted(ResolveHost("no-such-host.invalid")).value_or("none") + ", " +
           LookedUp("no-such-host.invalid").value_or("none");
  });
  if (!seen) GTEST_SKIP() << "a name server of the test's own needs root";
  EXPECT_EQ(*seen, "none, none");
}

// A lookup given up goes on alone until the resolver's time-out (a second here), and its
// late answer must land nowhere that has gone with the lookup.
TEST(HostLookupTest, LookupGivenUpFinishesByItself) {
  const std::optional<std::string> seen = RunWithNameServer(
      NameServer::Silent,
      [] {
        std::string text;
        {
          HostLookup lookup("unanswered.test");
          text = lookup.WaitFor(100ms) ? "answered" : "given up";
        }
        std::this_thread::sleep_for(1500ms);
        return text + ", then " + LookedUp("localhost").value_or("none");
      },
      1);
  if (!seen) GTEST_SKIP() << "a name server of the test's own needs root";
  EXPECT_EQ(*seen, "given up, then 127.0.0.1");
}

struct PortCase {
  const char* name;
  std::string port;
  std::uint16_t expected;
};

TEST(ResolvePortTest, ReadsNumbers) {
  const std::vector<PortCase> cases = {
      {"empty is port 0", "", 0},
      {"decimal", "4443", 4443},
      {"dollar hexadecimal", "$115B", 4443},
      {"0x hexadecimal", "0x115B", 4443},
      {"x hexadecimal lower case", "x115b", 4443},
      {"blanks and plus", " +4443", 4443},
      {"above 65535 keeps the low 16 bits", "70000", 70000 & 0xFFFF},
      {"65536 is port 0", "65536", 0},
      {"minus one is the top port", "-1", 65535},
      {"largest 32-bit value", "2147483647", 0xFFFF},
  };
  for (const PortCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ResolvePort(c.port).Value(), c.expected);
  }
}

TEST(ResolvePortTest, ReadsServiceNamesOfAnyProtocol) {
  if (const auto why = WhyServiceNamesDoNotResolve()) GTEST_SKIP() << *why;
  const std::vector<PortCase> cases = {
      {"tcp service", "http", 80},
      {"alias of a service", "www", 80},
      {"service known only for udp", "bootps", 67},
  };
  for (const PortCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ResolvePort(c.port).Value(), c.expected);
  }
}

struct BadPortCase {
  const char* name;
  std::string port;
};

TEST(ResolvePortTest, RefusesTextThatIsNeitherServiceNorNumber) {
  const std::vector<BadPortCase> cases = {
      {"letters", "abc"},          {"digits then letters", "4443x"},
      {"trailing blank", "4443 "}, {"beyond 32 bits", "99999999999"},
      {"decimal point", "44.43"},
  };
  for (const BadPortCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ResolvePort(c.port).GetStatus().Message(),
              "'" + c.port + "' is not a valid integer value");
  }
}

TEST(ResolvePortTest, ServiceNameFollowedByNulIsNoService) {
  EXPECT_FALSE(ResolvePort(std::string("http\0", 5)).IsOk());
}

}  // namespace
