#include "loopback.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "ipv4_address.h"

namespace {

// The raw client end and the accepted socket of one fresh loopback connection.
std::pair<UniqueFd, UniqueFd> ConnectedSockets() {
  LoopbackServer server;
  UniqueFd peer = ConnectTo(server.Port());
  UniqueFd accepted = server.Accept();
  if (!peer.Valid() || !accepted.Valid()) throw std::runtime_error("loopback pair failed");
  return {std::move(peer), std::move(accepted)};
}

std::unique_ptr<TcpConnection> AcceptedConnection(UniqueFd accepted) {
  const Ipv4Address peer = Ipv4Address::PeerOf(accepted.Get()).value_or(Ipv4Address());
  return std::make_unique<TcpConnection>(std::move(accepted), peer.HostText(),
                                         std::to_string(peer.Port()));
}

// Bytes in the socket's receive queue that nobody has read yet; -1 on failure.
int Unread(int fd) {
  int count = 0;
  return ::ioctl(fd, FIONREAD, &count) == 0 ? count : -1;
}

bool WaitUntilTaken(int watch, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const int unread = Unread(watch);
    if (unread <= 0) return unread == 0;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

}  // namespace

LoopbackServer::LoopbackServer() : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  const Ipv4Address address = Ipv4Address::Loopback(0);
  if (!socket_.Valid() || ::bind(socket_.Get(), address.Raw(), address.Size()) != 0 ||
      ::listen(socket_.Get(), 16) != 0)
    throw std::runtime_error("loopback listener failed");
  port_ = LocalPortOf(socket_.Get());
}

UniqueFd LoopbackServer::Accept(int timeoutMs) {
  pollfd waiting{socket_.Get(), POLLIN, 0};
  if (::poll(&waiting, 1, timeoutMs) != 1) return UniqueFd();
  return UniqueFd(::accept4(socket_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
}

RefusingPort::RefusingPort() : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  const Ipv4Address address = Ipv4Address::Loopback(0);
  if (!socket_.Valid() || ::bind(socket_.Get(), address.Raw(), address.Size()) != 0)
    throw std::runtime_error("loopback port failed");
  port_ = LocalPortOf(socket_.Get());
}

UniqueFd ConnectTo(std::uint16_t port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const Ipv4Address address = Ipv4Address::Loopback(port);
  if (::connect(fd.Get(), address.Raw(), address.Size()) != 0) return UniqueFd();
  return fd;
}

LoopbackPair MakeLoopbackPair() {
  auto [peer, accepted] = ConnectedSockets();
  return {std::move(peer), AcceptedConnection(std::move(accepted))};
}

WatchedPair MakeWatchedPair() {
  auto [peer, accepted] = ConnectedSockets();
  UniqueFd watch(::fcntl(accepted.Get(), F_DUPFD_CLOEXEC, 0));
  if (!watch.Valid()) throw std::runtime_error("loopback watch failed");
  return {std::move(peer), std::move(watch), AcceptedConnection(std::move(accepted))};
}

bool WriteInSeparateReads(const WatchedPair& pair, const std::vector<std::string>& pieces,
                          int timeoutMs) {
  for (const std::string& piece : pieces)
    if (!WriteAll(pair.peer.Get(), piece) || !WaitUntilTaken(pair.watch.Get(), timeoutMs))
      return false;
  return true;
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(std::size_t(sent));
  }
  return true;
}

std::string ReadAll(int fd, int timeoutMs) {
  std::string received;
  char chunk[65536];
  for (;;) {
    pollfd waiting{fd, POLLIN, 0};
    if (::poll(&waiting, 1, timeoutMs) != 1) break;
    const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    received.append(chunk, std::size_t(got));
  }
  return received;
}

void ResetConnection(UniqueFd& fd) {
  linger hard{1, 0};
  ::setsockopt(fd.Get(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  fd.Reset();
}
