/*
 * Polls for the peer's first byte and peeks at it, leaving it in the socket for whoever reads
 * next, be it the TLS handshake or the session.
 */
#include "server/core/opening_byte.h"

#include <sys/socket.h>

#include <cerrno>

#include "common/core/poll_wait.h"

Opening LookAtOpening(int fd, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    pollfd watched{fd, POLLIN, 0};
    const int ready = PollFor(watched, PollTime(deadline, false));
    if (ready < 0) return Opening::Ended;
    if (ready == 0) return Opening::Silent;
    unsigned char first = 0;
    const ssize_t got = ::recv(fd, &first, 1, MSG_PEEK | MSG_DONTWAIT);
    if (got == 1) return first == TlsHandshakeRecord ? Opening::Tls : Opening::Plain;
    // Nothing to read after all: wait again, up to the same deadline.
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return Opening::Ended;
  }
}
