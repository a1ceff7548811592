#include "server/core/opening_byte.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

Opening LookAtOpening(int fd, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
            .count();
    pollfd watched{fd, POLLIN, 0};
    const int ready = ::poll(&watched, 1, int(std::clamp<long long>(left, 0, 60'000)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return Opening::Ended;
    if (ready == 0) {
      if (left <= 0) return Opening::Silent;
      continue;
    }
    unsigned char first = 0;
    const ssize_t got = ::recv(fd, &first, 1, MSG_PEEK | MSG_DONTWAIT);
    if (got == 1) return first == TlsHandshakeRecord ? Opening::Tls : Opening::Plain;
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return Opening::Ended;
  }
}
