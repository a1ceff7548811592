#include "tests/support/stalled_peers.h"

#include <poll.h>
#include <sys/socket.h>

#include <stdexcept>

#include "common/core/ipv4_address.h"

namespace {

constexpr int SmallReceiveBuffer = 4096;

// A socket listening on 127.0.0.1 and a port the system picks; with a receive buffer of
// that size when one is given, which the connections it takes inherit.
UniqueFd Listening(int backlog, int receiveBuffer = 0) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const Ipv4Address address = Ipv4Address::Loopback(0);
  if (!fd.Valid() ||
      (receiveBuffer > 0 &&
       ::setsockopt(fd.Get(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer) != 0) ||
      ::bind(fd.Get(), address.Raw(), address.Size()) != 0 || ::listen(fd.Get(), backlog) != 0)
    throw std::runtime_error("loopback listener failed");
  return fd;
}

// Starts a connect and waits a while for its answer; true when it got one.
bool ConnectAnswered(const UniqueFd& fd, std::uint16_t port) {
  const Ipv4Address address = Ipv4Address::Loopback(port);
  (void)::connect(fd.Get(), address.Raw(), address.Size());
  pollfd waiting{fd.Get(), POLLOUT, 0};
  return ::poll(&waiting, 1, 200) == 1;
}

}  // namespace

SilentListener::SilentListener()
    : socket_(Listening(16, SmallReceiveBuffer)), port_(LocalPortOf(socket_.Get())) {}

FullBacklogListener::FullBacklogListener() : FullBacklogListener(NotYetFull{}) { Fill(); }

FullBacklogListener::FullBacklogListener(NotYetFull)
    : socket_(Listening(0)), port_(LocalPortOf(socket_.Get())) {}

UniqueFd FullBacklogListener::Accept() {
  pollfd waiting{socket_.Get(), POLLIN, 0};
  if (::poll(&waiting, 1, 5000) != 1) return UniqueFd();
  return UniqueFd(::accept4(socket_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
}

// A backlog of 0 still queues a connection or so; connects are queued until one gets no
// answer, which shows the queue full.
void FullBacklogListener::Fill() {
  for (int attempt = 0; attempt < 8; ++attempt) {
    queued_.emplace_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!ConnectAnswered(queued_.back(), port_)) return;
  }
  throw std::runtime_error("the listen queue did not fill");
}
