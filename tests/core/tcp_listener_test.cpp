#include "server/core/tcp_listener.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/core/ipv4_address.h"
#include "common/core/system_error.h"
#include "common/core/text.h"
#include "tests/support/hang_guard.h"
#include "tests/support/loopback.h"
#include "tests/support/name_databases.h"
#include "tests/support/process_probe.h"
#include "tests/support/status_print.h"

namespace {

using namespace std::chrono_literals;

// Only to stop a hung test: every wait below normally ends long before, also under TSan.

// What a handler saw of its connection as its session began.
struct Seen {
  bool active = false;
  bool connected = false;
  std::string remoteHost;
  std::string remotePort;
  bool operator==(const Seen&) const = default;
};

void PrintTo(const Seen& seen, std::ostream* out) {
  *out << "{active " << seen.active << ", connected " << seen.connected << ", " << seen.remoteHost
       << ":" << seen.remotePort << "}";
}

// Filled by the handlers on the worker threads, read and waited on by the test's thread.
class SessionLog {
public:
  void Began(const TcpConnection& connection) {
    // Counts the sessions of the OS thread that runs this one: 1 means a fresh worker.
    thread_local std::size_t sessionsOnThisThread = 0;
    std::lock_guard lock(mutex_);
    seen_.push_back({connection.HasSocket(), connection.Connected(), connection.RemoteHost(),
                     connection.RemotePort()});
    if (++sessionsOnThisThread == 1) ++freshThreads_;
    if (lines_.empty()) ++begunBeforeAnyEnded_;
    mostAtOnce_ = std::max(mostAtOnce_, seen_.size() - lines_.size());
    changed_.notify_all();
  }
  // lastLine: what the session read last, or how it ended.
  void Ended(std::string lastLine) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(lastLine));
    changed_.notify_all();
  }

  [[nodiscard]] bool WaitForBegun(std::size_t count) {
    return WaitUntil([&] { return seen_.size() >= count; });
  }
  [[nodiscard]] bool WaitForEnded(std::size_t count) {
    return WaitUntil([&] { return lines_.size() >= count; });
  }

  [[nodiscard]] std::vector<Seen> Begun() const { return Locked(seen_); }
  // In the order the sessions ended.
  [[nodiscard]] std::vector<std::string> Lines() const { return Locked(lines_); }
  [[nodiscard]] std::size_t MostAtOnce() const { return Locked(mostAtOnce_); }
  [[nodiscard]] std::size_t FreshThreads() const { return Locked(freshThreads_); }
  [[nodiscard]] std::size_t BegunBeforeAnyEnded() const { return Locked(begunBeforeAnyEnded_); }

private:
  template <typename Predicate>
  bool WaitUntil(Predicate ready) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, HangLimit, ready);
  }
  template <typename T>
  T Locked(const T& value) const {
    std::lock_guard lock(mutex_);
    return value;
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Seen> seen_;
  std::vector<std::string> lines_;
  std::size_t mostAtOnce_ = 0;
  std::size_t freshThreads_ = 0;
  std::size_t begunBeforeAnyEnded_ = 0;
};

// The usual session: one line, then the handler returns; the line "throw" makes it fail.
std::string ReadOneLine(TcpConnection& connection) {
  const TextLine line = connection.ReadTextLine();
  if (line.text == "throw") throw std::runtime_error("session failed");
  return line.text;
}

bool SendLine(const UniqueFd& client, const std::string& text) {
  return WriteAll(client.Get(), text + "\r\n");
}

// A thread that has been joined can linger in /proc for a moment, so the count is polled.
bool WaitForThreadCount(const std::function<bool(std::size_t)>& ready) {
  const auto deadline = std::chrono::steady_clock::now() + HangLimit;
  while (!ready(ThreadCount())) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Runs call on a thread of its own. When it has not returned within the guard time it is
// waiting for the sessions: unblock then lets them end, and the result is false, so that
// the test fails instead of hanging.
bool ReturnsWhileSessionsRun(const std::function<void()>& call,
                             const std::function<void()>& unblock) {
  std::future<void> done = std::async(std::launch::async, call);
  const bool prompt = done.wait_for(HangLimit) == std::future_status::ready;
  if (!prompt) unblock();
  done.get();
  return prompt;
}

// The descriptor in this process whose socket is bound to localPort and connected to
// peerPort; -1 when there is none. The connection does not show its descriptor.
int FindSocket(std::uint16_t localPort, std::uint16_t peerPort) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    if (PeerPortOf(fd) == peerPort && LocalPortOf(fd) == localPort) return fd;
  }
  return -1;
}

// The listening socket's accept queue: connections that wait to be accepted, and its limit.
struct ListenQueue {
  std::uint32_t waiting = 0;
  std::uint32_t limit = 0;
  bool operator==(const ListenQueue&) const = default;
};

void PrintTo(const ListenQueue& queue, std::ostream* out) {
  *out << "{waiting " << queue.waiting << ", limit " << queue.limit << "}";
}

// The queue of the socket in this process that listens on port; Linux reports it in the
// TCP information of a listening socket.
ListenQueue ListenQueueOn(std::uint16_t port) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    int listening = 0;
    socklen_t length = sizeof listening;
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) != 0 || !listening ||
        LocalPortOf(fd) != port)
      continue;
    tcp_info info{};
    length = sizeof info;
    ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length);
    return {info.tcpi_unacked, info.tcpi_sacked};
  }
  return {};
}

// There is no event to wait on for the kernel's queue, so it is polled.
ListenQueue WaitForListenQueue(std::uint16_t port, const ListenQueue& expected) {
  const auto deadline = std::chrono::steady_clock::now() + HangLimit;
  ListenQueue queue = ListenQueueOn(port);
  while (queue != expected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
    queue = ListenQueueOn(port);
  }
  return queue;
}

struct SocketOptions {
  int keepAlive = 0;
  int idleSeconds = 0;
  int intervalSeconds = 0;
  int probes = 0;
  bool closeOnExec = false;
  bool operator==(const SocketOptions&) const = default;
};

void PrintTo(const SocketOptions& options, std::ostream* out) {
  *out << "{keepalive " << options.keepAlive << ", idle " << options.idleSeconds << " s, interval "
       << options.intervalSeconds << " s, probes " << options.probes << ", close on exec "
       << options.closeOnExec << "}";
}

int IntOption(int fd, int level, int name) {
  int value = -1;
  socklen_t length = sizeof value;
  ::getsockopt(fd, level, name, &value, &length);
  return value;
}

SocketOptions OptionsOf(int fd) {
  return {IntOption(fd, SOL_SOCKET, SO_KEEPALIVE), IntOption(fd, IPPROTO_TCP, TCP_KEEPIDLE),
          IntOption(fd, IPPROTO_TCP, TCP_KEEPINTVL), IntOption(fd, IPPROTO_TCP, TCP_KEEPCNT),
          (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0};
}

class ListenerTest : public ::testing::Test {
protected:
  // A worker that never ends would hang the listener's destructor: end the sessions here,
  // and abort with a message instead of hanging.
  void TearDown() override {
    std::future<void> done = std::async(std::launch::async, [this] { listener.EndAllSessions(); });
    if (done.wait_for(HangLimit) == std::future_status::ready) return;
    std::fprintf(stderr, "EndAllSessions hung: a thread of the listener never ends\n");
    std::abort();
  }
  void Start(const std::string& port = "") { ASSERT_EQ(listener.Start({}, port), Status()); }
  [[nodiscard]] UniqueFd Connect() const { return ConnectTo(listener.BoundPort()); }
  // Connects count clients, each once the session of the one before has begun: a burst
  // would overflow the short listen queue, and the kernel would hold back a connect for a
  // second. They stay connected until the vector goes; empty when a session did not begin.
  [[nodiscard]] std::vector<UniqueFd> ConnectServed(std::size_t count) {
    std::vector<UniqueFd> clients;
    const std::size_t before = log.Begun().size();
    for (std::size_t i = 1; i <= count; ++i) {
      clients.push_back(Connect());
      if (!log.WaitForBegun(before + i)) return {};
    }
    return clients;
  }
  // One whole session: connect, send the line, see the listener close the connection.
  [[nodiscard]] bool RunSession(const std::string& line) const {
    const UniqueFd client = Connect();
    return client.Valid() && SendLine(client, line) && SeesEnd(client);
  }

  void Session(TcpConnection& connection) {
    log.Began(connection);
    std::string lastLine;
    try {
      lastLine = body(connection);
    } catch (...) {
      log.Ended("(threw)");
      throw;
    }
    log.Ended(std::move(lastLine));
  }

  // What each session does once it is logged; set before the listener starts.
  std::function<std::string(TcpConnection&)> body = ReadOneLine;
  SessionLog log;
  // Last, so that it goes first: its threads use the members above.
  TcpListener listener{[this](TcpConnection& connection) { Session(connection); }};
};

TEST_F(ListenerTest, StartsOnAPortTheSystemPicksAndServesAConnection) {
  EXPECT_FALSE(listener.Listening());
  EXPECT_EQ(listener.BoundPort(), 0);
  Start("");
  ASSERT_TRUE(listener.Listening());
  const std::uint16_t port = listener.BoundPort();
  EXPECT_NE(port, 0);
  EXPECT_EQ(listener.Start({}, "4443"), Status());
  EXPECT_EQ(listener.BoundPort(), port) << "starting again while listening changes nothing";

  const UniqueFd client = Connect();
  ASSERT_TRUE(client.Valid());
  ASSERT_TRUE(SendLine(client, "hello"));
  EXPECT_TRUE(SeesEnd(client)) << "the connection is closed once the handler returns";
  EXPECT_EQ(
      log.Begun(),
      (std::vector<Seen>{{true, true, "127.0.0.1", std::to_string(LocalPortOf(client.Get()))}}));
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"hello"});
  EXPECT_EQ(listener.RunningSessions(), 0);
}

TEST_F(ListenerTest, StartsOnTheChosenPort) {
  struct Case {
    const char* name;
    std::function<std::string(std::uint16_t)> text;
  };
  const Case cases[] = {
      {"decimal", [](std::uint16_t port) { return std::to_string(port); }},
      {"hexadecimal after $",
       [](std::uint16_t port) {
         char text[8];
         std::snprintf(text, sizeof text, "$%X", unsigned(port));
         return std::string(text);
       }},
      {"low 16 bits of a larger integer",
       [](std::uint16_t port) { return std::to_string(port + 3 * 65536); }},
      {"leading blank and plus sign",
       [](std::uint16_t port) { return " +" + std::to_string(port); }},
  };
  std::size_t sessions = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint16_t port = FreePort();
    Start(c.text(port));
    EXPECT_EQ(listener.BoundPort(), port);
    EXPECT_TRUE(RunSession("x"));
    EXPECT_TRUE(log.WaitForEnded(++sessions));
    listener.Stop();
  }
}

TEST_F(ListenerTest, RunsTenSessionsAtOnceAndTheEleventhWhenOneEnds) {
  Start();
  std::vector<UniqueFd> clients = ConnectServed(TcpListener::MaxWorkers);
  ASSERT_EQ(clients.size(), TcpListener::MaxWorkers);
  clients.push_back(Connect());
  ASSERT_TRUE(clients.back().Valid());
  EXPECT_EQ(WaitForListenQueue(listener.BoundPort(), {1, TcpListener::ListenQueue}),
            (ListenQueue{1, TcpListener::ListenQueue}))
      << "the eleventh connection waits in the listen queue, not accepted";
  EXPECT_EQ(listener.RunningSessions(), TcpListener::MaxWorkers);
  EXPECT_EQ(log.Begun().size(), TcpListener::MaxWorkers);

  // Connections complete in order and wait in the listen queue in order: the last one waits.
  ASSERT_TRUE(SendLine(clients.front(), "first"));
  ASSERT_TRUE(SeesEnd(clients.front()));
  ASSERT_TRUE(log.WaitForBegun(TcpListener::MaxWorkers + 1));
  EXPECT_EQ(log.Begun().back().remotePort, std::to_string(LocalPortOf(clients.back().Get())));
  EXPECT_EQ(log.BegunBeforeAnyEnded(), TcpListener::MaxWorkers);
  EXPECT_EQ(log.MostAtOnce(), TcpListener::MaxWorkers);
  EXPECT_EQ(listener.RunningSessions(), TcpListener::MaxWorkers);
}

TEST_F(ListenerTest, ServesSessionAfterSessionOnTheSameWorkers) {
  Start();
  constexpr std::size_t Sessions = 25;
  for (std::size_t i = 0; i < Sessions; ++i) ASSERT_TRUE(RunSession("line " + std::to_string(i)));
  ASSERT_TRUE(log.WaitForEnded(Sessions));
  EXPECT_LE(log.FreshThreads(), TcpListener::MaxWorkers);
}

TEST_F(ListenerTest, ReplacesAWorkerWhoseHandlerThrew) {
  const std::size_t threadsBefore = ThreadCountAtRest();
  Start();
  constexpr std::size_t Failures = 15;
  for (std::size_t i = 0; i < Failures; ++i) {
    SCOPED_TRACE("failure " + std::to_string(i));
    ASSERT_TRUE(RunSession("throw")) << "the connection is closed after the handler threw";
  }
  EXPECT_EQ(log.FreshThreads(), Failures) << "every failed session ended its worker";

  ASSERT_TRUE(RunSession("after the failures"));
  ASSERT_TRUE(log.WaitForEnded(Failures + 1));
  EXPECT_EQ(log.Lines().back(), "after the failures");
  EXPECT_EQ(listener.RunningSessions(), 0);
  // The accept thread and at most a full set of workers.
  EXPECT_TRUE(WaitForThreadCount([&](std::size_t n) {
    return n <= threadsBefore + 1 + TcpListener::MaxWorkers;
  })) << ThreadCount()
      << " threads, " << threadsBefore << " before the start";
}

TEST_F(ListenerTest, StopReturnsAtOnceAndTheRunningSessionGoesOn) {
  const std::size_t threadsBefore = ThreadCountAtRest();
  Start();
  // Leaves idle workers behind, which the stop must end.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(RunSession("idle after this"));
  UniqueFd client = Connect();
  ASSERT_TRUE(log.WaitForBegun(4));
  const std::uint16_t port = listener.BoundPort();

  EXPECT_TRUE(ReturnsWhileSessionsRun([&] { listener.Stop(); }, [&] { client.Reset(); }));
  EXPECT_FALSE(listener.Listening());
  EXPECT_EQ(listener.BoundPort(), 0);
  EXPECT_FALSE(ConnectTo(port).Valid()) << "nothing listens after the stop";
  EXPECT_EQ(listener.RunningSessions(), 1);

  ASSERT_TRUE(SendLine(client, "still here"));
  EXPECT_TRUE(SeesEnd(client));
  ASSERT_TRUE(log.WaitForEnded(4));
  EXPECT_EQ(log.Lines().back(), "still here");
  EXPECT_TRUE(WaitForThreadCount([&](std::size_t n) { return n == threadsBefore; }))
      << ThreadCount() << " threads, " << threadsBefore << " before the start";
}

TEST_F(ListenerTest, ANewStartServesTenBesideASessionOfTheOldOne) {
  Start();
  const std::uint16_t port = listener.BoundPort();
  const UniqueFd old = Connect();
  ASSERT_TRUE(log.WaitForBegun(1));
  listener.Stop();

  Start(std::to_string(port));
  ASSERT_TRUE(listener.Listening());
  EXPECT_EQ(listener.BoundPort(), port);
  std::vector<UniqueFd> clients = ConnectServed(TcpListener::MaxWorkers);
  ASSERT_EQ(clients.size(), TcpListener::MaxWorkers);
  EXPECT_EQ(listener.RunningSessions(), TcpListener::MaxWorkers + 1);
  EXPECT_EQ(log.MostAtOnce(), TcpListener::MaxWorkers + 1);

  ASSERT_TRUE(SendLine(old, "old session"));
  EXPECT_TRUE(SeesEnd(old));
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"old session"});
  EXPECT_EQ(listener.RunningSessions(), TcpListener::MaxWorkers);
}

TEST_F(ListenerTest, AFailedStartSaysWhyAndLeavesTheListenerStopped) {
  const LoopbackServer plainHolder;
  TcpListener listenerHolder([](TcpConnection&) {});
  ASSERT_EQ(listenerHolder.Start({}, {}), Status());
  const std::string heldByListener = std::to_string(listenerHolder.BoundPort());
  struct Case {
    const char* name;
    std::string host;
    std::string port;
    Status failure;
  };
  const Case cases[] = {
      {"port held by a plain socket", "", plainHolder.PortText(),
       Status::FromErrno(EADDRINUSE, "Cannot listen on port " + plainHolder.PortText())},
      {"port held by another listener", "", heldByListener,
       Status::FromErrno(EADDRINUSE, "Cannot listen on port " + heldByListener)},
      {"address of no local interface", "192.0.2.1", "",
       Status::FromErrno(EADDRNOTAVAIL, "Cannot listen on 192.0.2.1 port 0")},
      {"host that gives no address", "1.2.3.999", "",
       Status::FromErrno(EADDRNOTAVAIL, "Cannot listen on 1.2.3.999 port 0")},
      {"port text that is no integer", "", "abc",
       Status::Refused("'abc' is not a valid integer value")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(listener.Start(c.host, c.port), c.failure);
    EXPECT_FALSE(listener.Listening());
    EXPECT_EQ(listener.BoundPort(), 0);

    Start("");
    EXPECT_TRUE(listener.Listening()) << "a later start is not held up by the failure";
    listener.Stop();
  }
}

// A process that has no descriptor left to make the listening socket with (or the one that
// wakes the accept thread) cannot start, and says why; once descriptors are free again, it
// starts.
TEST_F(ListenerTest, AStartWithoutDescriptorsFailsAndSaysWhy) {
  for (const int spare : {0, 1}) {
    SCOPED_TRACE(spare == 0 ? "not even the wake descriptor" : "the socket alone missing");
    Status started;
    {
      const ScopedDescriptorLimit limit(spare);
      started = listener.Start({}, {});
    }
    EXPECT_EQ(started, Status::FromErrno(EMFILE, "Cannot listen on port 0"));
    EXPECT_FALSE(listener.Listening());
    Start("");
    EXPECT_TRUE(listener.Listening());
    listener.Stop();
  }
}

TEST_F(ListenerTest, TakesTheServicesPortForAServiceName) {
  if (const auto why = WhyServiceNamesDoNotResolve()) GTEST_SKIP() << *why;
  // Port 80 may be taken or forbidden here; either way the listener must have tried it.
  const Status started = listener.Start({}, "http");
  if (started.IsOk()) {
    EXPECT_EQ(listener.BoundPort(), 80);
  } else {
    EXPECT_FALSE(started.IsRefused()) << started.Message();
    EXPECT_TRUE(started.Message().starts_with("Cannot listen on port 80: ")) << started.Message();
  }
}

TEST_F(ListenerTest, EndAllSessionsEndsBlockedSessionsOfEveryStart) {
  // Every other session blocks in a wait for content, the rest in ReadTextLine.
  body = [count = std::make_shared<std::atomic<int>>(0)](TcpConnection& connection) {
    if (count->fetch_add(1) % 2 == 1) return ReadOneLine(connection);
    char byte;
    const ContentRead read = connection.ReadWithin(&byte, 1, std::chrono::hours(1));
    return std::string(read.arrival == Arrival::Bytes ? "input" : "no input");
  };
  const std::size_t threadsBefore = ThreadCountAtRest();
  Start();
  std::vector<UniqueFd> clients = ConnectServed(2);
  ASSERT_EQ(clients.size(), 2u);
  listener.Stop();
  Start();
  for (UniqueFd& client : ConnectServed(4)) clients.push_back(std::move(client));
  ASSERT_EQ(clients.size(), 6u);

  EXPECT_TRUE(
      ReturnsWhileSessionsRun([&] { listener.EndAllSessions(); }, [&] { clients.clear(); }));
  EXPECT_EQ(log.Lines().size(), 6) << "every handler had returned";
  EXPECT_EQ(listener.RunningSessions(), 0);
  EXPECT_FALSE(listener.Listening());
  for (const UniqueFd& client : clients) EXPECT_TRUE(SeesEnd(client));
  EXPECT_TRUE(WaitForThreadCount([&](std::size_t n) { return n == threadsBefore; }))
      << ThreadCount() << " threads, " << threadsBefore << " before the start";
}

TEST_F(ListenerTest, DestroyingTheListenerEndsBlockedSessions) {
  auto own =
      std::make_unique<TcpListener>([this](TcpConnection& connection) { Session(connection); });
  ASSERT_EQ(own->Start({}, {}), Status());
  std::vector<UniqueFd> clients;
  for (int i = 0; i < 3; ++i) clients.push_back(ConnectTo(own->BoundPort()));
  ASSERT_TRUE(log.WaitForBegun(3));

  EXPECT_TRUE(ReturnsWhileSessionsRun([&] { own.reset(); }, [&] { clients.clear(); }));
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"", "", ""}));
}

TEST_F(ListenerTest, AcceptedSocketsProbeAnIdlePeerAndStayOutOfChildProcesses) {
  Start();
  const UniqueFd client = Connect();
  ASSERT_TRUE(log.WaitForBegun(1));
  const int accepted = FindSocket(listener.BoundPort(), LocalPortOf(client.Get()));
  ASSERT_GE(accepted, 0);
  EXPECT_EQ(OptionsOf(accepted), (SocketOptions{1, 60, 10, 3, true}));
}

// ---------------------------------------------------------------------------------------
// With a greeter: what a connection says first decides whether it is served, and greetings
// that stall hold no session.

// Counts the greetings that began and ended, on the worker threads, for the test's thread.
class GreetingLog {
public:
  void Began() {
    Change([this] { ++begun_; });
  }
  void Ended() {
    Change([this] { ++ended_; });
  }
  [[nodiscard]] bool WaitForBegun(std::size_t count) {
    return WaitUntil([&] { return begun_ >= count; });
  }
  [[nodiscard]] bool WaitForEnded(std::size_t count) {
    return WaitUntil([&] { return ended_ >= count; });
  }
  [[nodiscard]] std::size_t EndedSoFar() const {
    std::lock_guard lock(mutex_);
    return ended_;
  }

private:
  void Change(const std::function<void()>& change) {
    std::lock_guard lock(mutex_);
    change();
    changed_.notify_all();
  }
  template <typename Predicate>
  bool WaitUntil(Predicate ready) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, HangLimit, ready);
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t begun_ = 0;
  std::size_t ended_ = 0;
};

// The greeting reads the first line and serves the connection only when it is "serve"; a
// peer that sends nothing stalls it until the peer goes or the greeting is interrupted.
class GreetingListenerTest : public ListenerTest {
protected:
  bool Greet(TcpConnection& connection) {
    greetings.Began();
    const TextLine first = connection.ReadTextLine();
    greetings.Ended();
    if (first.text == "throw") throw std::runtime_error("greeting failed");
    return first.text == "serve";
  }
  // Connects count peers that say nothing, once all their greetings have begun.
  [[nodiscard]] std::vector<UniqueFd> ConnectStalled(std::size_t count) {
    std::vector<UniqueFd> stalled;
    for (std::size_t i = 0; i < count; ++i) {
      stalled.push_back(ConnectTo(greeted.BoundPort()));
      if (!greetings.WaitForBegun(++begun_)) return {};
    }
    return stalled;
  }
  [[nodiscard]] UniqueFd ConnectAndSay(const std::string& lines) {
    UniqueFd client = ConnectTo(greeted.BoundPort());
    if (!WriteAll(client.Get(), lines)) client.Reset();
    ++begun_;
    return client;
  }
  void TearDown() override {
    ListenerTest::TearDown();
    greeted.EndAllSessions();
  }

  GreetingLog greetings;
  std::size_t begun_ = 0;
  TcpListener greeted{[this](TcpConnection& connection) { Session(connection); },
                      [this](TcpConnection& connection) { return Greet(connection); }};
};

TEST_F(GreetingListenerTest, StalledGreetingsHoldNoSessionAndOnlyTheirOwnPlaces) {
  ASSERT_EQ(greeted.Start({}, {}), Status());
  std::vector<UniqueFd> stalled = ConnectStalled(TcpListener::MaxWorkers);
  ASSERT_EQ(stalled.size(), TcpListener::MaxWorkers);

  const UniqueFd ready = ConnectAndSay("serve\r\nready\r\n");
  ASSERT_TRUE(SeesEnd(ready));
  ASSERT_TRUE(log.WaitForEnded(1));
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"ready"});
  EXPECT_EQ(greetings.EndedSoFar(), 1u) << "the stalled greetings all still wait";

  // The rest of the greetings; the connection after them waits in the listen queue.
  for (UniqueFd& more : ConnectStalled(TcpListener::MaxGreetings - TcpListener::MaxWorkers))
    stalled.push_back(std::move(more));
  ASSERT_EQ(stalled.size(), TcpListener::MaxGreetings);
  EXPECT_EQ(greeted.RunningSessions(), TcpListener::MaxGreetings);
  EXPECT_EQ(greeted.ServedSessions(), 0u);
  const UniqueFd queued = ConnectAndSay("serve\r\nqueued\r\n");
  EXPECT_EQ(WaitForListenQueue(greeted.BoundPort(), {1, TcpListener::ListenQueue}),
            (ListenQueue{1, TcpListener::ListenQueue}));

  stalled.front().Reset();
  ASSERT_TRUE(SeesEnd(queued));
  ASSERT_TRUE(log.WaitForEnded(2));
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"ready", "queued"}));
  EXPECT_EQ(greetings.EndedSoFar(), 3u);
}

TEST_F(GreetingListenerTest, TheGreetedWaitForASessionInTheOrderTheirGreetingsEnded) {
  ASSERT_EQ(greeted.Start({}, {}), Status());
  std::vector<UniqueFd> served;
  for (std::size_t i = 1; i <= TcpListener::MaxWorkers; ++i) {
    served.push_back(ConnectAndSay("serve\r\n"));
    ASSERT_TRUE(log.WaitForBegun(i));
  }
  const UniqueFd first = ConnectAndSay("serve\r\n");
  ASSERT_TRUE(greetings.WaitForEnded(TcpListener::MaxWorkers + 1));
  const UniqueFd second = ConnectAndSay("serve\r\nsecond\r\n");
  ASSERT_TRUE(greetings.WaitForEnded(TcpListener::MaxWorkers + 2));
  EXPECT_EQ(log.Begun().size(), TcpListener::MaxWorkers);
  EXPECT_EQ(greeted.RunningSessions(), TcpListener::MaxWorkers + 2);
  EXPECT_EQ(greeted.ServedSessions(), TcpListener::MaxWorkers);

  ASSERT_TRUE(SendLine(served[0], "made room"));
  ASSERT_TRUE(log.WaitForBegun(TcpListener::MaxWorkers + 1));
  EXPECT_EQ(log.Begun().back().remotePort, std::to_string(LocalPortOf(first.Get())));
  ASSERT_TRUE(SendLine(first, "first"));
  ASSERT_TRUE(SeesEnd(second));
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"made room", "first", "second"}));
  EXPECT_EQ(log.MostAtOnce(), TcpListener::MaxWorkers);
}

TEST_F(GreetingListenerTest, ARefusedOrFailedGreetingClosesTheConnectionUnserved) {
  ASSERT_EQ(greeted.Start({}, {}), Status());
  for (const char* opening : {"refuse", "throw", "refuse", "throw"}) {
    SCOPED_TRACE(opening);
    const UniqueFd client = ConnectAndSay(std::string(opening) + "\r\nnever read\r\n");
    EXPECT_TRUE(SeesEnd(client));
  }
  const UniqueFd served = ConnectAndSay("serve\r\nserved\r\n");
  EXPECT_TRUE(SeesEnd(served));
  ASSERT_TRUE(log.WaitForEnded(1));
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"served"});
}

TEST_F(GreetingListenerTest, EndAllSessionsEndsGreetingsAndTheGreetedWaitingForASession) {
  const std::size_t threadsBefore = ThreadCountAtRest();
  ASSERT_EQ(greeted.Start({}, {}), Status());
  std::vector<UniqueFd> clients;
  for (std::size_t i = 1; i <= TcpListener::MaxWorkers; ++i) {
    clients.push_back(ConnectAndSay("serve\r\n"));
    ASSERT_TRUE(log.WaitForBegun(i));
  }
  clients.push_back(ConnectAndSay("serve\r\n"));
  ASSERT_TRUE(greetings.WaitForEnded(TcpListener::MaxWorkers + 1));
  for (UniqueFd& client : ConnectStalled(3)) clients.push_back(std::move(client));
  ASSERT_EQ(clients.size(), TcpListener::MaxWorkers + 4);

  EXPECT_TRUE(ReturnsWhileSessionsRun([&] { greeted.EndAllSessions(); }, [&] { clients.clear(); }));
  EXPECT_EQ(greeted.RunningSessions(), 0);
  for (const UniqueFd& client : clients) EXPECT_TRUE(SeesEnd(client));
  EXPECT_TRUE(WaitForThreadCount([&](std::size_t n) { return n == threadsBefore; }))
      << ThreadCount() << " threads, " << threadsBefore << " before the start";
}

}  // namespace
