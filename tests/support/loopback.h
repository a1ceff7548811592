#pragma once
// Real TCP connections over loopback for tests: a listening socket on a free port, and
// pairs of (raw peer socket, accepted TcpConnection).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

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

// A raw client socket connected to 127.0.0.1:port (invalid on failure).
[[nodiscard]] UniqueFd ConnectTo(std::uint16_t port);

// The raw sending end and the accepted TcpConnection of one loopback connection.
struct LoopbackPair {
  UniqueFd peer;
  std::unique_ptr<TcpConnection> accepted;
};
[[nodiscard]] LoopbackPair MakeLoopbackPair();

// Writes all bytes (retrying short writes); false on failure.
bool WriteAll(int fd, std::string_view bytes);
// Reads until the peer closes or timeoutMs passes without data.
[[nodiscard]] std::string ReadAll(int fd, int timeoutMs = 5000);
// Closes with RST instead of FIN.
void ResetConnection(UniqueFd& fd);
