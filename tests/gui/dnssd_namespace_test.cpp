// The Server's announcement and the Client's list with real avahi-daemons: two hosts in
// network namespaces of the test's own, joined by a veth pair, each with a private system bus
// and its own daemon, and a window in each, in a process of its own on that host's bus. A
// Server started on one host is listed in the other's host box, the entry chosen by keyboard
// connects, a line sent arrives, and the entry goes when the Server stops. An announcement
// that says it takes encrypted connections is listed so.
//
// Needs root, avahi-daemon, dbus-daemon and unshare; skips with the reason otherwise. The
// figures of bench/README come from the disabled benchmark case below.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/namespace_link.h"
#include "tests/support/piped_child.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using Host = NamespaceLink::Host;

namespace {

// A hang guard, not a target: bench/README has what it takes.
constexpr int WaitMs = 10000;

bool OnPath(const std::string& program) {
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// The n-th word (from 0) of a line; empty when there is none.
std::string Word(const std::string& line, std::size_t n) {
  std::istringstream words(line);
  std::string word;
  for (std::size_t i = 0; i <= n; ++i)
    if (!(words >> word)) return {};
  return word;
}

double SecondsBetween(const std::string& earlier, const std::string& later) {
  return double(std::stoll(Word(later, 1)) - std::stoll(Word(earlier, 1))) / 1e9;
}

class DnssdNamespace : public ::testing::Test {
protected:
  void SetUp() override {
    ::signal(SIGPIPE, SIG_IGN);
    if (::geteuid() != 0) GTEST_SKIP() << "network namespaces and private daemons need root";
    for (const char* program : {"avahi-daemon", "dbus-daemon", "dbus-send", "unshare"})
      if (!OnPath(program)) GTEST_SKIP() << program << " is not installed";
    link_ = std::make_unique<NamespaceLink>("100mbit");
    if (!link_->Built()) GTEST_SKIP() << link_->Failure();
    for (Host host : {Host::Sender, Host::Receiver}) {
      fs::create_directory(DirOf(host));
      const std::string name = host == Host::Sender ? "lt-client" : "lt-server";
      StartIn(host, daemons_, {AVAHI_HOST_SCRIPT, DirOf(host).string(), name, "lt0"});
      ASSERT_EQ(daemons_.back()->ReadLine(WaitMs), "ready") << "the daemons of " << name;
    }
    fs::create_directory(dir_.Path() / "server-run");
    client_ = StartIn(Host::Sender, windows_, {WINDOW_DRIVER, "client"});
    server_ = StartIn(Host::Receiver, windows_,
                      {WINDOW_DRIVER, "server", (dir_.Path() / "server-run").string()});
  }

  fs::path DirOf(Host host) const {
    return dir_.Path() / (host == Host::Sender ? "client-host" : "server-host");
  }

  // Starts the program on the host, on that host's bus.
  PipedChild* StartIn(Host host, std::vector<std::unique_ptr<PipedChild>>& into,
                      const std::vector<std::string>& argv) {
    // The windows keep their keys and settings in the host's folder, never the user's.
    const std::vector<std::string> environment = {
        "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + (DirOf(host) / "system_bus_socket").string(),
        "QT_QPA_PLATFORM=offscreen", "XDG_CONFIG_HOME=" + (DirOf(host) / "config").string()};
    std::unique_ptr<PipedChild> child;
    EXPECT_TRUE(
        link_->RunIn(host, [&] { child = std::make_unique<PipedChild>(argv, environment); }));
    EXPECT_TRUE(child && child->Started()) << argv[0];
    into.push_back(std::move(child));
    return into.back().get();
  }

  // From the Server's start (or stop) to the Client's entry (or its going), in seconds.
  double ListedAfterStart() {
    const std::optional<std::string> started = server_->ReadLineStartingWith("listening ", WaitMs);
    EXPECT_TRUE(started);
    const std::optional<std::string> found = client_->ReadLineStartingWith("found ", WaitMs);
    EXPECT_TRUE(found) << "the Client's list did not get the Server";
    if (!started || !found) return -1;
    port_ = Word(*started, 2);
    entry_ = found->substr(found->find(' ', 6) + 1);
    return SecondsBetween(*started, *found);
  }

  double GoneAfterStop() {
    server_->WriteLine("stop");
    const std::optional<std::string> stopped = server_->ReadLineStartingWith("stopped ", WaitMs);
    EXPECT_TRUE(stopped);
    const std::optional<std::string> lost = client_->ReadLineStartingWith("lost ", WaitMs);
    EXPECT_TRUE(lost) << "the entry stayed in the Client's list";
    if (!stopped || !lost) return -1;
    EXPECT_EQ(Word(*lost, 2), "0");
    return SecondsBetween(*stopped, *lost);
  }

  TempDir dir_;
  std::unique_ptr<NamespaceLink> link_;
  // The windows go before the daemons, the daemons before the namespaces.
  std::vector<std::unique_ptr<PipedChild>> daemons_;
  std::vector<std::unique_ptr<PipedChild>> windows_;
  PipedChild* client_ = nullptr;
  PipedChild* server_ = nullptr;
  std::string port_;
  std::string entry_;
};

TEST_F(DnssdNamespace, TheClientListsTheServerConnectsThroughTheEntryAndLosesItOnStop) {
  const double listed = ListedAfterStart();
  ASSERT_GE(listed, 0);
  std::cout << "listed " << listed << " s after the Server started\n";
  const std::string address = NamespaceLink::ReceiverAddress;
  EXPECT_NE(entry_.find("(lt-server.local, " + address + ":" + port_ + ")"), std::string::npos)
      << entry_;
  EXPECT_EQ(entry_.rfind("root on ", 0), 0u) << entry_;
  const std::string name = entry_.substr(0, entry_.find(" (lt-server.local"));
  EXPECT_TRUE(server_->ReadLineStartingWith(
      "tooltip Announced on the local network as \"" + name + "\"", WaitMs));

  client_->WriteLine("choose");
  EXPECT_EQ(client_->ReadLineStartingWith("chosen ", WaitMs), "chosen " + address + " " + port_);
  // The Server says that it encrypts, and the lock follows; this test sends in plain.
  client_->WriteLine("lock");
  EXPECT_EQ(client_->ReadLineStartingWith("lock ", WaitMs), "lock on");
  client_->WriteLine("plain");
  EXPECT_EQ(client_->ReadLineStartingWith("lock ", WaitMs), "lock off");
  client_->WriteLine("connect");
  EXPECT_TRUE(server_->ReadLineStartingWith(
      "log <Accept> from '" + std::string(NamespaceLink::SenderAddress) + ":", WaitMs));
  client_->WriteLine("send Found without typing an address");
  EXPECT_TRUE(server_->ReadLineStartingWith(
      "log | Received line: 'Found without typing an address'", WaitMs));

  const double gone = GoneAfterStop();
  ASSERT_GE(gone, 0);
  std::cout << "gone " << gone << " s after the Server stopped\n";

  // Closed while their daemons run, both end cleanly (under the sanitizers: without a leak).
  EXPECT_EQ(client_->CloseAndWait(WaitMs), 0);
  EXPECT_EQ(server_->CloseAndWait(WaitMs), 0);
}

// A daemon that goes takes what it found and announced with it; the windows say so only
// where they said it before (the list, the tooltip), log nothing, and still close cleanly.
TEST_F(DnssdNamespace, WhenTheDaemonsGoTheListEmptiesAndTheServerIsNotAnnounced) {
  ASSERT_GE(ListedAfterStart(), 0);
  ASSERT_TRUE(server_->ReadLineStartingWith("tooltip Announced on the local network", WaitMs));

  daemons_[0].reset();
  const std::optional<std::string> lost = client_->ReadLineStartingWith("lost ", WaitMs);
  ASSERT_TRUE(lost) << "the entry stayed in the Client's list";
  EXPECT_EQ(Word(*lost, 2), "0");
  daemons_[1].reset();
  EXPECT_EQ(server_->ReadLine(WaitMs), "tooltip Not announced on the local network");

  EXPECT_EQ(client_->ReadLine(1000), std::nullopt) << "the Client logged or listed more";
  EXPECT_EQ(server_->ReadLine(1000), std::nullopt) << "the Server logged or showed more";
  EXPECT_EQ(client_->CloseAndWait(WaitMs), 0);
  EXPECT_EQ(server_->CloseAndWait(WaitMs), 0);
}

// A daemon that restarts (an upgrade, say) is told of the Server again, and the Client, whose
// list lost it with the old daemon's goodbye, lists it again; a Client whose own daemon
// restarts browses again.
TEST_F(DnssdNamespace, AfterADaemonRestartsTheServerIsAnnouncedAndListedAgain) {
  ASSERT_GE(ListedAfterStart(), 0);
  ASSERT_TRUE(server_->ReadLineStartingWith("tooltip Announced on the local network", WaitMs));
  const std::string entry = entry_;

  daemons_[1]->WriteLine("restart");
  ASSERT_EQ(daemons_[1]->ReadLine(WaitMs), "ready");
  EXPECT_EQ(server_->ReadLine(WaitMs), "tooltip Not announced on the local network");
  EXPECT_TRUE(server_->ReadLineStartingWith("tooltip Announced on the local network", WaitMs));
  EXPECT_TRUE(client_->ReadLineStartingWith("lost ", WaitMs));
  const std::optional<std::string> again = client_->ReadLineStartingWith("found ", WaitMs);
  ASSERT_TRUE(again) << "the Client did not list the Server again";
  EXPECT_EQ(again->substr(again->find(' ', 6) + 1), entry);

  // The Client's own daemon: the list goes with it and comes back with the next.
  daemons_[0]->WriteLine("restart");
  ASSERT_EQ(daemons_[0]->ReadLine(WaitMs), "ready");
  EXPECT_TRUE(client_->ReadLineStartingWith("lost ", WaitMs));
  const std::optional<std::string> browsedAgain = client_->ReadLineStartingWith("found ", WaitMs);
  ASSERT_TRUE(browsedAgain) << "the Client did not browse again";
  EXPECT_EQ(browsedAgain->substr(browsedAgain->find(' ', 6) + 1), entry);
}

// What a Server says of encryption comes through the daemons in its TXT record: one that says
// it encrypts is listed so, the Server window's own too, which has its key.
TEST_F(DnssdNamespace, AServerThatSaysItEncryptsIsListedSo) {
  PipedChild* announcer =
      StartIn(Host::Receiver, windows_, {WINDOW_DRIVER, "announce", "encrypting", "4443"});
  ASSERT_EQ(announcer->ReadLineStartingWith("announced ", WaitMs), "announced encrypting");
  std::vector<std::string> entries;
  for (int found = 0; found < 2; ++found) {
    const std::optional<std::string> entry = client_->ReadLineStartingWith("found ", WaitMs);
    ASSERT_TRUE(entry) << "the Client listed " << found << " of the two Servers";
    entries.push_back(entry->substr(entry->find(' ', 6) + 1));
  }
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries[0], "encrypting (lt-server.local, " +
                            std::string(NamespaceLink::ReceiverAddress) + ":4443) · encrypts");
  EXPECT_EQ(entries[1].rfind("root on ", 0), 0u) << entries[1];
  EXPECT_TRUE(entries[1].ends_with(") · encrypts")) << entries[1];
}

// Rounds of start and stop, with the times of each; bench/README has how to run it.
TEST_F(DnssdNamespace, DISABLED_Benchmark) {
  const int rounds = std::getenv("DNSSD_ROUNDS") ? std::atoi(std::getenv("DNSSD_ROUNDS")) : 10;
  std::vector<double> listed, gone;
  for (int round = 0; round < rounds; ++round) {
    if (round > 0) server_->WriteLine("start");
    listed.push_back(ListedAfterStart());
    gone.push_back(GoneAfterStop());
    std::cout << "round " << round + 1 << ": listed after " << listed.back() << " s, gone after "
              << gone.back() << " s\n";
  }
  for (auto* times : {&listed, &gone}) std::sort(times->begin(), times->end());
  std::cout << "listed: median " << listed[listed.size() / 2] << " s, longest " << listed.back()
            << " s\ngone:   median " << gone[gone.size() / 2] << " s, longest " << gone.back()
            << " s\n";
}

}  // namespace
