/*
 * Creates a FIFO or a bound Unix socket at a given path, and throws with the system's error code
 * when that fails.
 */
#include "tests/support/special_files.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

void MakeFifo(const std::filesystem::path& path) {
  if (::mkfifo(path.c_str(), 0600) != 0)
    throw std::system_error(errno, std::generic_category(), "mkfifo " + path.string());
}

BoundUnixSocket::BoundUnixSocket(const std::filesystem::path& path)
    : socket_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  // The terminating zero needs room too: with the 108 bytes of sun_path on Linux, a path of 107
  // bytes fits and one of 108 throws.
  if (text.size() >= sizeof address.sun_path)
    throw std::system_error(ENAMETOOLONG, std::generic_category(), text);
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  // An invalid socket skips bind, and both failures throw from here.
  if (!socket_.Valid() ||
      ::bind(socket_.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    throw std::system_error(errno, std::generic_category(), "bind " + text);
}
