#pragma once
// Real TCP connections over loopback for tests: a listening socket on a free port, a raw
// client that writes whatever a test likes, and pairs of (raw peer socket, accepted
// TcpConnection).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/core/tcp_connection.h"
#include "common/core/unique_fd.h"

// A listening socket on 127.0.0.1 and a port the system picked.
class LoopbackServer {
public:
  // receiveBuffer: the accepted sockets' SO_RCVBUF, so that a peer that reads slowly holds
  // its sender back within a few KiB; 0 leaves the system's.
  explicit LoopbackServer(int receiveBuffer = 0);
  [[nodiscard]] std::uint16_t Port() const { return port_; }
  [[nodiscard]] std::string PortText() const { return std::to_string(port_); }
  // Waits for the next connection; an invalid fd after timeoutMs.
  [[nodiscard]] UniqueFd Accept(int timeoutMs = 5000);

private:
  UniqueFd socket_;
  std::uint16_t port_ = 0;
};

// A port on 127.0.0.1 that is bound but not listening, so that a connect to it is refused
// until Listen().
class RefusingPort {
public:
  RefusingPort();
  [[nodiscard]] std::uint16_t Port() const { return port_; }
  [[nodiscard]] std::string PortText() const { return std::to_string(port_); }
  // From now on connections to the port are taken; throws when the socket cannot listen.
  void Listen();
  // After Listen: the next connection; an invalid fd after timeoutMs.
  [[nodiscard]] UniqueFd Accept(int timeoutMs = 5000);

private:
  UniqueFd socket_;
  std::uint16_t port_ = 0;
};

// A port that nothing listens on right now (the system may hand it out again later).
[[nodiscard]] std::uint16_t FreePort();

// A raw client socket connected to 127.0.0.1:port (invalid on failure).
[[nodiscard]] UniqueFd ConnectTo(std::uint16_t port);

// A raw client connection to a server on loopback, with no delay on small sends. The test's
// thread, or one thread at a time.
class RawPeer {
public:
  // Connects; throws when the connection cannot be made.
  explicit RawPeer(std::uint16_t serverPort);

  // '127.0.0.1:port', as the Server's log quotes the peer.
  [[nodiscard]] const std::string& Name() const { return name_; }
  [[nodiscard]] int Fd() const { return socket_.Get(); }

  [[nodiscard]] bool Send(std::string_view bytes);
  // Each piece in a send of its own, with a pause between them so that they tend to arrive
  // in reads of their own.
  [[nodiscard]] bool SendPieces(const std::vector<std::string>& pieces, int pauseMs);
  void Close();        // FIN, the descriptor released
  void HalfClose();    // FIN, still open for reading
  void Reset();        // RST
  UniqueFd Release();  // hands the socket over (to a child process)

  // True once the server closed its side (end of stream or reset) within 5 s.
  [[nodiscard]] bool ClosedByServer();
  // True when the server process has taken from its socket every byte sent so far, so that
  // a reset cannot discard bytes still queued there. Asked of the system's table rather
  // than of the socket, so that it also holds for a socket handed to another process.
  [[nodiscard]] bool AllTaken() const;

private:
  UniqueFd socket_;
  std::uint16_t serverPort_ = 0;
  std::uint16_t localPort_ = 0;
  std::string name_;
};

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

// The bytes cut into pieces of one byte each, for writes of their own.
[[nodiscard]] std::vector<std::string> OneBytePieces(std::string_view bytes);

// Writes all bytes (retrying short writes); false on failure.
bool WriteAll(int fd, std::string_view bytes);
// Reads until the peer closes or timeoutMs passes without data.
[[nodiscard]] std::string ReadAll(int fd, int timeoutMs = 5000);
// Reads count bytes, or fewer when the peer closes or timeoutMs passes without data first.
[[nodiscard]] std::string ReadExactly(int fd, std::size_t count, int timeoutMs = 5000);
// True when the socket sees the end of the stream (its peer closed, not reset) within
// HangLimit: the next receive gives 0.
[[nodiscard]] bool SeesEnd(int fd);
[[nodiscard]] inline bool SeesEnd(const UniqueFd& fd) { return SeesEnd(fd.Get()); }
// Closes with RST instead of FIN.
void ResetConnection(UniqueFd& fd);
