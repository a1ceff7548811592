#include "flood_roles.h"

#include <cstdio>
#include <exception>
#include <string_view>

#include "bench_support.h"
#include "file_io.h"
#include "system_error.h"
#include "wire.h"

namespace {

// Made before connecting, so that the time measured is the server's alone.
std::string FloodBytes(char tag, std::int64_t messages) {
  std::string bytes;
  for (std::int64_t i = 0; i < messages; ++i) {
    bytes += wire::LineMarker;
    bytes += wire::LineEnd;
    bytes += FloodText(tag, i);
    bytes += wire::LineEnd;
  }
  return bytes;
}

}  // namespace

std::string FloodText(char tag, std::int64_t index) { return tag + std::to_string(index); }

int RunFloodSender(std::uint16_t port, std::int64_t messages, char tag) {
  try {
    const std::string bytes = FloodBytes(tag, messages);
    const UniqueFd socket = ConnectLoopback(port);
    WaitForGo();
    if (const int error = WriteAll(socket.Get(), bytes.data(), bytes.size()); error != 0)
      throw SystemError("send", error);
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "flood sender: %s\n", error.what());
    return 1;
  }
}
