#pragma once
// Real TCP connections over loopback for tests: a listening socket on a free port, and
// pairs of (raw peer socket, accepted TcpConnection).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "connection.h"
#include "unique_fd.h"

// A listening socket on 127.0.0.1 and a port the system picked.
class LoopbackServer {
public:
  LoopbackServer();
  [[nodiscard]] std::uint16_t Port() const { return port_; }
  [[nodiscard]] std::string PortText() const { return std::to_string(port_); }
  // Waits for the next connection; an invalid fd after timeoutMs.
  [[nodiscard]] UniqueFd Accept(int timeoutMs = 5000);

private:
  UniqueFd socket_;
  std::uint16_t port_ = 0;
};

// A port on 127.0.0.1 that is bound but not listening, so that a connect to it is refused.
class RefusingPort {
public:
  RefusingPort();
  [[nodiscard]] std::uint16_t Port() const { return port_; }
  [[nodiscard]] std::string PortText() const { return std::to_string(port_); }

private:
  UniqueFd socket_;
  std::uint16_t port_ = 0;
};

// A raw client socket connected to 127.0.0.1:port (invalid on failure).
[[nodiscard]] UniqueFd ConnectTo(std::uint16_t port);

// The raw sending end and the accepted TcpConnection of one loopback connection.
struct LoopbackPair {
  UniqueFd peer;
  std::unique_ptr<TcpConnection> accepted;
};
[[nodiscard]] LoopbackPair MakeLoopbackPair();

// A loopback pair whose test can see what the accepted connection has not yet taken from
// its socket. watch duplicates the accepted socket, so the socket outlives a connection
// that is destroyed without Close: use it only where the peer need not see that.
struct WatchedPair {
  UniqueFd peer;
  UniqueFd watch;
  std::unique_ptr<TcpConnection> accepted;
};
[[nodiscard]] WatchedPair MakeWatchedPair();

// Writes each piece, then waits until the accepted connection has taken it from the socket
// before writing the next; with a read blocked on another thread, each piece thus arrives
// in a receive of its own. false on a failed write or when a piece is not taken within
// timeoutMs.
bool WriteInSeparateReads(const WatchedPair& pair, const std::vector<std::string>& pieces,
                          int timeoutMs = 5000);

// Writes all bytes (retrying short writes); false on failure.
bool WriteAll(int fd, std::string_view bytes);
// Reads until the peer closes or timeoutMs passes without data.
[[nodiscard]] std::string ReadAll(int fd, int timeoutMs = 5000);
// Closes with RST instead of FIN.
void ResetConnection(UniqueFd& fd);
