#pragma once
// One TLS 1.3 connection over a connected TCP socket that stays its owner's: the handshake
// within a limit of its own, then reads and whole writes that wait as the plain socket's do.
// The socket is non-blocking for the channel's life and every wait is a poll, so that a peer
// that stops in the middle of a record cannot hold a read past its limit, and a shutdown(2)
// of the socket from another thread (TcpConnection::Interrupt) ends any wait at once. A peer
// that has gone never raises SIGPIPE.
//
// Not thread-safe: one thread owns the channel.
#include <openssl/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include "common/core/poll_wait.h"
#include "common/core/status.h"

class TlsContext;

class TlsChannel {
public:
  using Clock = std::chrono::steady_clock;
  // Asked every WaitSlice at most while a handshake waits: true ends it.
  using StopFunction = std::function<bool()>;
  static constexpr std::chrono::milliseconds WaitSlice = PollSlice;

  // The handshake as the context's side on the connected socket fd. Why not: it had not
  // ended by the deadline (IsTimedOut), `stop` ended it (IsCancelled), the peer closed or
  // the system failed (the errno), or OpenSSL refused it, in its words ("unsupported
  // protocol", "peer did not return a certificate").
  [[nodiscard]] static StatusOr<std::unique_ptr<TlsChannel>> Handshake(
      const TlsContext& context, int fd, Clock::time_point deadline, const StopFunction& stop = {});
  ~TlsChannel();
  TlsChannel(const TlsChannel&) = delete;
  TlsChannel& operator=(const TlsChannel&) = delete;

  // The certificate the peer showed; the channel's, alive as long as it is.
  [[nodiscard]] X509* PeerCertificate() const;

  enum class ReadEnd {
    Bytes,    // 1..count bytes of the peer's data
    Nothing,  // none by the deadline; the channel is as it was
    Ended,    // the peer closed (with or without close_notify), reset, broke a record, or the
              // socket was shut down
  };
  struct ReadResult {
    ReadEnd end = ReadEnd::Ended;
    std::size_t bytes = 0;
  };
  // Up to count (> 0) bytes of the peer's data, waiting until the deadline (none: as long
  // as it takes).
  [[nodiscard]] ReadResult Read(void* buffer, std::size_t count,
                                std::optional<Clock::time_point> deadline);
  // Decrypted bytes wait: the next Read returns them at once.
  [[nodiscard]] bool HasPending() const;

  // Sends all count bytes, waiting for room as long as the peer takes them; why not when
  // the peer has gone, the socket was shut down, or the channel is broken.
  [[nodiscard]] Status Write(const void* buffer, std::size_t count);

  enum class Peer { Quiet, Sent, Closed };
  // At once: whether the peer has sent data, closed, or nothing. Records that carry no data
  // (a session ticket, a key update) are taken in silently and leave it Quiet.
  [[nodiscard]] Peer LookAtPeer();

  // Tells the peer that nothing more comes (close_notify) when the socket has room for it
  // now; never waits.
  void Close();

private:
  struct FreeSsl {
    void operator()(SSL* ssl) const;
  };
  TlsChannel(std::unique_ptr<SSL, FreeSsl> ssl, int fd) : ssl_(std::move(ssl)), fd_(fd) {}

  std::unique_ptr<SSL, FreeSsl> ssl_;
  int fd_;
  bool closed_ = false;
};
