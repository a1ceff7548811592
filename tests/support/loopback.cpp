/*
 * Two functions make the sockets here: BoundOnLoopback for the listening side and ConnectTo for
 * the client side. The pair makers connect first and accept second on one thread, which works
 * because the kernel finishes the handshake into the listen backlog before accept is called. Waits
 * for input go through poll, so a silent peer leads to an empty or short result rather than a
 * block. What has not been read yet is learned from FIONREAD or /proc/net/tcp, without taking
 * bytes from the stream. Constructors and pair makers throw when set-up fails; the transfer
 * functions tell of failure in their return value.
 */
#include "tests/support/loopback.h"

#include "tests/support/hang_guard.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include "common/core/ipv4_address.h"

namespace {

// A socket bound to 127.0.0.1 and a port the system picked, not listening yet.
UniqueFd BoundOnLoopback() {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // Port 0 makes bind pick a free port, so the number exists only after bind and the constructors
  // read it back with LocalPortOf.
  const Ipv4Address address = Ipv4Address::Loopback(0);
  if (!fd.Valid() || ::bind(fd.Get(), address.Raw(), address.Size()) != 0)
    throw std::runtime_error("loopback port failed");
  return fd;
}

UniqueFd AcceptWithin(int listening, int timeoutMs) {
  pollfd waiting{listening, POLLIN, 0};
  // A timeout (0) and a failed or interrupted poll (-1) both give an invalid descriptor.
  if (::poll(&waiting, 1, timeoutMs) != 1) return UniqueFd();
  return UniqueFd(::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC));
}

// The bytes queued on the end of a loopback connection whose local port is `local` and whose
// remote port is `remote`: {sent but not yet taken by the other end, received but not yet
// read}. Zero for an end that is gone.
std::pair<unsigned long, unsigned long> QueuedOn(std::uint16_t local, std::uint16_t remote) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    unsigned localAddress = 0, localPort = 0, remoteAddress = 0, remotePort = 0, state = 0;
    unsigned long sendQueue = 0, receiveQueue = 0;
    // Ports stand in hexadecimal, so 8080 appears as 1F90. The skipped %*d does not count, which
    // leaves 7 fields for a full row. The port pair alone picks the row; the addresses are read
    // only to get past them.
    if (std::sscanf(line.c_str(), " %*d: %8X:%4X %8X:%4X %2X %8lX:%8lX", &localAddress, &localPort,
                    &remoteAddress, &remotePort, &state, &sendQueue, &receiveQueue) != 7)
      continue;
    if (localPort == local && remotePort == remote) return {sendQueue, receiveQueue};
  }
  return {0, 0};
}

// The raw client end and the accepted socket of one fresh loopback connection.
std::pair<UniqueFd, UniqueFd> ConnectedSockets() {
  // The listener closes on return; a connection already accepted does not depend on it.
  LoopbackServer server;
  UniqueFd peer = ConnectTo(server.Port());
  UniqueFd accepted = server.Accept();
  if (!peer.Valid() || !accepted.Valid()) throw std::runtime_error("loopback pair failed");
  return {std::move(peer), std::move(accepted)};
}

std::unique_ptr<TcpConnection> AcceptedConnection(UniqueFd accepted) {
  // The peer's address has to be read before the descriptor is moved into the connection.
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
    // Zero unread bytes end the wait with true and a failed ioctl (-1) with false; only a positive
    // count goes on polling.
    if (unread <= 0) return unread == 0;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

}  // namespace

LoopbackServer::LoopbackServer(int receiveBuffer)
    : socket_(BoundOnLoopback()), port_(LocalPortOf(socket_.Get())) {
  // Set before listen, because accepted sockets inherit the buffer size from the listening one and
  // the handshake already announces a window based on it.
  if (receiveBuffer > 0 &&
      ::setsockopt(socket_.Get(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer) != 0)
    throw std::runtime_error("loopback receive buffer failed");
  if (::listen(socket_.Get(), 16) != 0) throw std::runtime_error("loopback listener failed");
}

UniqueFd LoopbackServer::Accept(int timeoutMs) { return AcceptWithin(socket_.Get(), timeoutMs); }

RefusingPort::RefusingPort() : socket_(BoundOnLoopback()), port_(LocalPortOf(socket_.Get())) {}

void RefusingPort::Listen() {
  if (::listen(socket_.Get(), 16) != 0) throw std::runtime_error("loopback listen failed");
}

UniqueFd RefusingPort::Accept(int timeoutMs) { return AcceptWithin(socket_.Get(), timeoutMs); }

// The temporary socket closes at the end of this statement, so the caller can bind the number
// itself; nothing reserves it in between.
std::uint16_t FreePort() { return RefusingPort().Port(); }

UniqueFd ConnectTo(std::uint16_t port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const Ipv4Address address = Ipv4Address::Loopback(port);
  if (::connect(fd.Get(), address.Raw(), address.Size()) != 0) return UniqueFd();
  return fd;
}

RawPeer::RawPeer(std::uint16_t serverPort)
    : socket_(ConnectTo(serverPort)), serverPort_(serverPort) {
  if (!socket_.Valid())
    throw std::runtime_error("cannot connect to port " + std::to_string(serverPort));
  // Without TCP_NODELAY the kernel may hold a small piece back until the one before is
  // acknowledged, and merge it with the next.
  const int one = 1;
  ::setsockopt(socket_.Get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // Only stops a hung test: a server that neither reads nor closes.
  const timeval hangGuard{10, 0};
  ::setsockopt(socket_.Get(), SOL_SOCKET, SO_SNDTIMEO, &hangGuard, sizeof hangGuard);
  // Kept as values, so that Name and AllTaken still work after Close or Release has emptied
  // socket_.
  localPort_ = LocalPortOf(socket_.Get());
  name_ = "'127.0.0.1:" + std::to_string(localPort_) + "'";
}

bool RawPeer::Send(std::string_view bytes) { return WriteAll(socket_.Get(), bytes); }

bool RawPeer::SendPieces(const std::vector<std::string>& pieces, int pauseMs) {
  for (const std::string& piece : pieces) {
    if (!Send(piece)) return false;
    // The pause follows the last piece too: three pieces with 20 ms take at least 60 ms.
    if (pauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
  }
  return true;
}

void RawPeer::Close() {
  // shutdown sends the FIN even where a forked child still holds a copy of the descriptor; closing
  // this copy alone would not.
  if (socket_.Valid()) ::shutdown(socket_.Get(), SHUT_WR);
  socket_.Reset();
}

void RawPeer::HalfClose() { ::shutdown(socket_.Get(), SHUT_WR); }

void RawPeer::Reset() { ResetConnection(socket_); }

UniqueFd RawPeer::Release() { return std::move(socket_); }

// A byte of data that arrives counts as not closed and is used up by the check, so read the
// expected replies first. An interrupted receive starts a new wait of 5 s.
bool RawPeer::ClosedByServer() {
  char byte = 0;
  for (;;) {
    pollfd waiting{socket_.Get(), POLLIN, 0};
    if (::poll(&waiting, 1, 5000) != 1) return false;
    const ssize_t got = ::recv(socket_.Get(), &byte, 1, 0);
    if (got < 0 && errno == EINTR) continue;
    return got <= 0;
  }
}

bool RawPeer::AllTaken() const {
  // The order matters: bytes move from the client's send queue to the server's receive queue.
  // Asked the other way round, bytes still on their way could arrive after the receive queue was
  // seen empty. The server's end is the row with the ports swapped.
  return QueuedOn(localPort_, serverPort_).first == 0 &&
         QueuedOn(serverPort_, localPort_).second == 0;
}

LoopbackPair MakeLoopbackPair() {
  auto [peer, accepted] = ConnectedSockets();
  return {std::move(peer), AcceptedConnection(std::move(accepted))};
}

WatchedPair MakeWatchedPair() {
  auto [peer, accepted] = ConnectedSockets();
  // Duplicated before the move below. Both descriptors share one receive queue, so FIONREAD on the
  // copy tells what the connection has not read.
  UniqueFd watch(::fcntl(accepted.Get(), F_DUPFD_CLOEXEC, 0));
  if (!watch.Valid()) throw std::runtime_error("loopback watch failed");
  return {std::move(peer), std::move(watch), AcceptedConnection(std::move(accepted))};
}

bool WriteInSeparateReads(const WatchedPair& pair, const std::vector<std::string>& pieces,
                          int timeoutMs) {
  // timeoutMs applies to each piece, not to the whole list.
  for (const std::string& piece : pieces)
    if (!WriteAll(pair.peer.Get(), piece) || !WaitUntilTaken(pair.watch.Get(), timeoutMs))
      return false;
  return true;
}

std::vector<std::string> OneBytePieces(std::string_view bytes) {
  std::vector<std::string> pieces;
  // Count and character build the string, so a NUL byte also becomes a piece of length one.
  for (const char byte : bytes) pieces.emplace_back(1, byte);
  return pieces;
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE would end
    // the test program. If 4 of 10 bytes are taken, the next round sends the other 6.
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(std::size_t(sent));
  }
  return true;
}

std::string ReadAll(int fd, int timeoutMs) { return ReadExactly(fd, SIZE_MAX, timeoutMs); }

std::string ReadExactly(int fd, std::size_t count, int timeoutMs) {
  std::string received;
  char chunk[65536];
  while (received.size() < count) {
    // The timeout starts anew for each chunk, so it limits silence, not the total time.
    pollfd waiting{fd, POLLIN, 0};
    if (::poll(&waiting, 1, timeoutMs) != 1) break;
    // Never asks for more than is still wanted, so later bytes stay in the socket for the next
    // call. For a count of 70000 the first receive asks for 65536 and, if that is filled, the next
    // for 4464.
    const ssize_t got = ::recv(fd, chunk, std::min(sizeof chunk, count - received.size()), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    received.append(chunk, std::size_t(got));
  }
  return received;
}

bool SeesEnd(int fd) {
  pollfd waiting{fd, POLLIN, 0};
  if (::poll(&waiting, 1, static_cast<int>(std::chrono::milliseconds(HangLimit).count())) != 1)
    return false;
  char byte = 0;
  // A waiting byte gives 1 and a reset gives -1, so both count as no end; the byte is consumed.
  return ::recv(fd, &byte, 1, 0) == 0;
}

void ResetConnection(UniqueFd& fd) {
  // Lingering switched on with a time of zero makes the last close drop unsent data and send RST.
  // While another descriptor holds the socket, nothing is sent yet.
  linger hard{1, 0};
  ::setsockopt(fd.Get(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  fd.Reset();
}
