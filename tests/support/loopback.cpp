#include "loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace {

sockaddr_in Loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace

LoopbackServer::LoopbackServer() : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in address = Loopback(0);
  if (!socket_.Valid() || ::bind(socket_.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(socket_.Get(), 16) != 0)
    throw std::runtime_error("loopback listener failed");
  socklen_t length = sizeof address;
  ::getsockname(socket_.Get(), reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
}

UniqueFd LoopbackServer::Accept(int timeoutMs) {
  pollfd waiting{socket_.Get(), POLLIN, 0};
  if (::poll(&waiting, 1, timeoutMs) != 1) return UniqueFd();
  return UniqueFd(::accept4(socket_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
}

UniqueFd ConnectTo(std::uint16_t port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address = Loopback(port);
  if (::connect(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return UniqueFd();
  return fd;
}

LoopbackPair MakeLoopbackPair() {
  LoopbackServer server;
  LoopbackPair pair;
  pair.peer = ConnectTo(server.Port());
  UniqueFd accepted = server.Accept();
  if (!pair.peer.Valid() || !accepted.Valid()) throw std::runtime_error("loopback pair failed");
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ::getpeername(accepted.Get(), reinterpret_cast<sockaddr*>(&address), &length);
  char host[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address.sin_addr, host, sizeof host);
  pair.accepted = std::make_unique<TcpConnection>(std::move(accepted), host,
                                                  std::to_string(ntohs(address.sin_port)));
  return pair;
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
