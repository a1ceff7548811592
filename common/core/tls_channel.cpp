#include "common/core/tls_channel.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "common/core/broken_pipe_guard.h"
#include "common/core/openssl_error.h"
#include "common/core/poll_wait.h"
#include "common/core/tls_context.h"

namespace {

using Clock = TlsChannel::Clock;

enum class Wait { Ready, TimedOut, Stopped };

// Until the socket is ready for `events`, has failed or was shut down (all of which the
// next OpenSSL call tells apart), the deadline has passed, or `stop` says so.
Wait WaitFor(int fd, short events, std::optional<Clock::time_point> deadline,
             const TlsChannel::StopFunction& stop = {}) {
  for (;;) {
    pollfd watched{fd, events, 0};
    if (PollFor(watched, PollTime(deadline, bool(stop))) != 0) return Wait::Ready;
    if (stop && stop()) return Wait::Stopped;
    if (deadline && Clock::now() >= *deadline) return Wait::TimedOut;
  }
}

// What ended an OpenSSL call that failed with `error`: the system's errno where it has one.
Status Failure(int error, const char* otherwise) {
  if (error == SSL_ERROR_SYSCALL && errno != 0 && errno != EAGAIN) {
    ERR_clear_error();
    return Status::FromErrno(errno);
  }
  const unsigned long queued = ERR_peek_last_error();
  const bool closed = error == SSL_ERROR_ZERO_RETURN ||
                      (error == SSL_ERROR_SYSCALL && queued == 0) ||
                      ERR_GET_REASON(queued) == SSL_R_UNEXPECTED_EOF_WHILE_READING;
  if (closed) {
    ERR_clear_error();
    return Status::Refused("the peer closed the connection");
  }
  return Status::Refused(OpenSslReason(otherwise));
}

}  // namespace

void TlsChannel::FreeSsl::operator()(SSL* ssl) const { SSL_free(ssl); }

StatusOr<std::unique_ptr<TlsChannel>> TlsChannel::Handshake(const TlsContext& context, int fd,
                                                            Clock::time_point deadline,
                                                            const StopFunction& stop) {
  ERR_clear_error();
  std::unique_ptr<SSL, FreeSsl> ssl(SSL_new(context.Raw()));
  if (!ssl || SSL_set_fd(ssl.get(), fd) != 1)
    return Status::Refused(OpenSslReason("out of memory"));
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
    return Status::FromErrno(errno, "Cannot make the socket non-blocking");
  if (context.GetSide() == TlsContext::Side::Server) SSL_set_accept_state(ssl.get());
  else SSL_set_connect_state(ssl.get());
  const BrokenPipeGuard guard;
  for (;;) {
    ERR_clear_error();
    errno = 0;
    const int done = SSL_do_handshake(ssl.get());
    if (done == 1) break;
    const int error = SSL_get_error(ssl.get(), done);
    if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE)
      return Failure(error, "the handshake failed");
    const Wait wait = WaitFor(fd, error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline, stop);
    if (wait == Wait::TimedOut) return Status::FromErrno(ETIMEDOUT);
    if (wait == Wait::Stopped) return Status::FromErrno(ECANCELED);
  }
  return std::unique_ptr<TlsChannel>(new TlsChannel(std::move(ssl), fd));
}

TlsChannel::~TlsChannel() = default;

X509* TlsChannel::PeerCertificate() const { return SSL_get0_peer_certificate(ssl_.get()); }

// Once a record has come, what else has arrived goes with it, as one recv on a plain socket
// takes all that waits: a reader then handles a few large reads, not one for each record.
TlsChannel::ReadResult TlsChannel::Read(void* buffer, std::size_t count,
                                        std::optional<Clock::time_point> deadline) {
  auto* into = static_cast<char*>(buffer);
  std::size_t taken = 0;
  for (;;) {
    std::size_t got = 0;
    ERR_clear_error();
    const int done = SSL_read_ex(ssl_.get(), into + taken, count - taken, &got);
    if (done == 1) {
      taken += got;
      if (taken == count) return {ReadEnd::Bytes, taken};
      continue;
    }
    const int error = SSL_get_error(ssl_.get(), done);
    ERR_clear_error();
    // The end, or what breaks the channel, shows to the read after the bytes before it.
    if (taken > 0) return {ReadEnd::Bytes, taken};
    if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) return {ReadEnd::Ended, 0};
    if (WaitFor(fd_, error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline) != Wait::Ready)
      return {ReadEnd::Nothing, 0};
  }
}

bool TlsChannel::HasPending() const { return SSL_pending(ssl_.get()) > 0; }

Status TlsChannel::Write(const void* buffer, std::size_t count) {
  const BrokenPipeGuard guard;
  const auto* next = static_cast<const char*>(buffer);
  while (count > 0) {
    std::size_t put = 0;
    ERR_clear_error();
    errno = 0;
    const int done = SSL_write_ex(ssl_.get(), next, count, &put);
    if (done == 1) {
      next += put;
      count -= put;
      continue;
    }
    const int error = SSL_get_error(ssl_.get(), done);
    if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE)
      return Failure(error, "the connection failed");
    // The same buffer goes again, as OpenSSL asks of a write it could not finish.
    (void)WaitFor(fd_, error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, std::nullopt);
  }
  return {};
}

TlsChannel::Peer TlsChannel::LookAtPeer() {
  if (HasPending()) return Peer::Sent;
  pollfd watched{fd_, POLLIN, 0};
  if (::poll(&watched, 1, 0) <= 0) return Peer::Quiet;
  char byte;
  std::size_t got = 0;
  ERR_clear_error();
  const int done = SSL_peek_ex(ssl_.get(), &byte, 1, &got);
  if (done == 1) return Peer::Sent;
  const int error = SSL_get_error(ssl_.get(), done);
  ERR_clear_error();
  return error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE ? Peer::Quiet : Peer::Closed;
}

void TlsChannel::Close() {
  if (std::exchange(closed_, true)) return;
  const BrokenPipeGuard guard;
  ERR_clear_error();
  (void)SSL_shutdown(ssl_.get());
  ERR_clear_error();
}
