#include "server/core/tcp_listener.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "common/core/host_lookup.h"
#include "common/core/ipv4_address.h"
#include "common/core/text.h"
#include "common/core/thread_start.h"

namespace {

// The server never writes, so without probes a client machine that vanished would hold its
// worker for ever; a live idle client answers the probes and is not affected.
constexpr int KeepAliveIdleSeconds = 60;
constexpr int KeepAliveIntervalSeconds = 10;
constexpr int KeepAliveProbes = 3;

// How long the accept thread rests when the process has run out of descriptors or memory,
// instead of spinning on a connection it cannot take yet.
constexpr int AcceptRetryMs = 100;

void SetIntOption(int fd, int level, int name, int value) {
  (void)::setsockopt(fd, level, name, &value, sizeof value);
}

void EnableKeepAlive(int fd) {
  SetIntOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
  SetIntOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, KeepAliveIdleSeconds);
  SetIntOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, KeepAliveIntervalSeconds);
  SetIntOption(fd, IPPROTO_TCP, TCP_KEEPCNT, KeepAliveProbes);
}

bool OutOfResources(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

std::string ListenContext(const std::string& host, std::uint16_t port) {
  return "Cannot listen on " + (host.empty() ? "" : host + " ") + "port " + std::to_string(port);
}

// Binds the socket and listens on it; a failure when the address is unusable or bind or
// listen fails.
[[nodiscard]] Status Listen(int socket, const std::string& host, std::uint16_t port) {
  const std::string context = ListenContext(host, port);
  const std::optional<in_addr> address = ResolveHost(host);
  if (!address) return Status::FromErrno(EADDRNOTAVAIL, context);
  // A restart right after a stop must not fail on connections still in TIME_WAIT.
  SetIntOption(socket, SOL_SOCKET, SO_REUSEADDR, 1);
  const Ipv4Address local(*address, port);
  if (::bind(socket, local.Raw(), local.Size()) != 0 ||
      ::listen(socket, TcpListener::ListenQueue) != 0)
    return Status::FromErrno(errno, context);
  return {};
}

}  // namespace

// The current start, if any: its listening socket, its accept thread and its workers; and
// the workers of earlier starts that have not all ended. The accept thread runs from the
// start until Stop, and uses only the members of the current start.
struct TcpListener::State {
  State(AcceptHandler handler, Greeter greeting)
      : onAccept(std::move(handler)), greeter(std::move(greeting)) {}

  [[nodiscard]] Status Start(const std::string& host, const std::string& portText);
  [[nodiscard]] Status StartAccepting();
  void Stop();
  void ReapStopped();
  void EndAll();

  // The accept thread's own.
  void AcceptLoop();
  [[nodiscard]] bool WaitForPending();
  void Rest();
  std::unique_ptr<TcpConnection> Accept();

  // Before the pools: their threads use both.
  const AcceptHandler onAccept;
  const Greeter greeter;
  SessionRegistry sessions;
  UniqueFd listening;
  // An eventfd, written once by Stop: wakes the accept thread from any wait.
  UniqueFd wake;
  std::uint16_t port = 0;
  // Null while stopped.
  std::unique_ptr<WorkerPool> pool;
  std::thread acceptThread;
  // Earlier starts whose workers have not all ended.
  std::vector<std::unique_ptr<WorkerPool>> stopped;
};

Status TcpListener::State::Start(const std::string& host, const std::string& portText) {
  const StatusOr<std::uint16_t> portNumber = ResolvePort(portText);
  if (!portNumber.IsOk()) return portNumber.GetStatus();
  // A process out of descriptors gets neither; the start fails and says so, as any other.
  UniqueFd wakeFd(::eventfd(0, EFD_CLOEXEC));
  if (!wakeFd.Valid()) return Status::FromErrno(errno, ListenContext(host, portNumber.Value()));
  // Non-blocking: the accept thread polls it, so a connection that vanishes between poll
  // and accept must not block it.
  UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!socket.Valid()) return Status::FromErrno(errno, ListenContext(host, portNumber.Value()));
  if (Status listened = Listen(socket.Get(), host, portNumber.Value()); !listened.IsOk())
    return listened;
  listening = std::move(socket);
  wake = std::move(wakeFd);
  port = LocalPortOf(listening.Get());
  pool = std::make_unique<WorkerPool>(onAccept, greeter, sessions);
  return StartAccepting();
}

Status TcpListener::State::StartAccepting() {
  StatusOr<std::thread> started = StartThread([this] { AcceptLoop(); });
  if (!started.IsOk()) {
    pool.reset();
    listening.Reset();
    wake.Reset();
    return started.GetStatus();
  }
  acceptThread = std::move(started.Value());
  return {};
}

void TcpListener::State::Stop() {
  pool->EndHandOffs();
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(wake.Get(), &one, sizeof one);
  acceptThread.join();
  listening.Reset();
  wake.Reset();
  // Only now: every connection the accept thread took has reached a worker.
  pool->Stop();
  stopped.push_back(std::move(pool));
}

void TcpListener::State::ReapStopped() {
  for (const std::unique_ptr<WorkerPool>& workers : stopped) workers->ReapEnded();
  std::erase_if(stopped,
                [](const std::unique_ptr<WorkerPool>& workers) { return workers->Empty(); });
}

void TcpListener::State::EndAll() {
  if (pool) Stop();
  sessions.InterruptAll();
  for (const std::unique_ptr<WorkerPool>& workers : stopped) workers->JoinAll();
  stopped.clear();
  sessions.StopInterrupting();
}

void TcpListener::State::AcceptLoop() {
  while (pool->WaitForFreeWorker() && WaitForPending()) {
    if (std::unique_ptr<TcpConnection> connection = Accept()) pool->HandOff(std::move(connection));
  }
}

// Waits without a time limit for a pending connection; false once Stop has woken it.
bool TcpListener::State::WaitForPending() {
  pollfd waiting[2] = {{listening.Get(), POLLIN, 0}, {wake.Get(), POLLIN, 0}};
  // poll fails only on a signal or a passing lack of memory: ask again.
  while (::poll(waiting, 2, -1) < 0) {
  }
  return waiting[1].revents == 0;
}

void TcpListener::State::Rest() {
  pollfd waiting{wake.Get(), POLLIN, 0};
  (void)::poll(&waiting, 1, AcceptRetryMs);
}

std::unique_ptr<TcpConnection> TcpListener::State::Accept() {
  Ipv4Address peer;
  socklen_t length = peer.Size();
  UniqueFd socket(::accept4(listening.Get(), peer.Raw(), &length, SOCK_CLOEXEC));
  if (!socket.Valid()) {
    // Anything else (the peer gave up, a signal) only means there is nothing to take now.
    if (OutOfResources(errno)) Rest();
    return nullptr;
  }
  EnableKeepAlive(socket.Get());
  return std::make_unique<TcpConnection>(std::move(socket), peer.HostText(),
                                         std::to_string(peer.Port()));
}

TcpListener::TcpListener(AcceptHandler onAccept, Greeter greeter)
    : state_(std::make_unique<State>(std::move(onAccept), std::move(greeter))) {}

TcpListener::~TcpListener() { EndAllSessions(); }

bool TcpListener::Listening() const { return state_->pool != nullptr; }

Status TcpListener::Start(const std::string& host, const std::string& port) {
  state_->ReapStopped();
  if (state_->pool) return {};
  return state_->Start(host, port);
}

void TcpListener::Stop() {
  state_->ReapStopped();
  if (state_->pool) state_->Stop();
}

std::uint16_t TcpListener::BoundPort() const { return state_->pool ? state_->port : 0; }

std::size_t TcpListener::RunningSessions() const { return state_->sessions.Count(); }

std::size_t TcpListener::ServedSessions() const {
  std::size_t served = state_->pool ? state_->pool->Serving() : 0;
  for (const std::unique_ptr<WorkerPool>& workers : state_->stopped) served += workers->Serving();
  return served;
}

void TcpListener::EndAllSessions() { state_->EndAll(); }
