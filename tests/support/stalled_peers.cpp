#include "tests/support/stalled_peers.h"

#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "common/core/ipv4_address.h"
#include "tests/support/hang_guard.h"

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
    if (!ConnectAnswered(queued_.back(), port_)) {
      unansweredOfFill_ = UnansweredConnects();
      return;
    }
  }
  throw std::runtime_error("the listen queue did not fill");
}

bool FullBacklogListener::WaitForUnansweredConnect() const {
  const auto giveUp = std::chrono::steady_clock::now() + HangLimit;
  while (UnansweredConnects() <= unansweredOfFill_) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Connections to the port in SYN-SENT, the state of a connect whose SYN got no answer.
std::size_t FullBacklogListener::UnansweredConnects() const {
  constexpr unsigned SynSent = 2;
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  std::size_t count = 0;
  while (std::getline(table, line)) {
    unsigned remotePort = 0, state = 0;
    if (std::sscanf(line.c_str(), " %*d: %*8X:%*4X %*8X:%4X %2X", &remotePort, &state) == 2 &&
        remotePort == port_ && state == SynSent)
      ++count;
  }
  return count;
}
