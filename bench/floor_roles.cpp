#include "bench/floor_roles.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "bench/bench_support.h"
#include "common/core/file_io.h"
#include "common/core/system_error.h"
#include "common/core/wire.h"

namespace {

constexpr std::size_t FilePiece = 1 << 20;
constexpr std::size_t ReceiveChunk = 1 << 20;

// One send call; a blocking socket takes the whole block unless a signal cuts it short,
// and only then does a second call follow for the rest.
void SendBlock(int socket, const char* data, std::size_t count) {
  // If 1000 bytes of a 4096-byte block were taken, the next call offers the remaining 3096.
  // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE that would end the
  // process.
  while (count > 0) {
    const ssize_t sent = ::send(socket, data, count, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0) throw SystemError("send", errno);
    data += sent;
    count -= std::size_t(sent);
  }
}

void SendHeader(int socket, const std::string& name, std::int64_t size) {
  for (const std::string& line : {std::string(wire::FileMarker), name, std::to_string(size)}) {
    const std::string bytes = line + std::string(wire::LineEnd);
    SendBlock(socket, bytes.data(), bytes.size());
  }
}

void SendContent(int socket, int file, std::size_t block) {
  std::vector<char> piece(FilePiece);
  for (;;) {
    const ssize_t got = ::read(file, piece.data(), piece.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw SystemError("read", errno);
    if (got == 0) return;
    // Blocks start afresh with each read: 10000 bytes in blocks of 4096 go out as 4096, 4096 and
    // 1808.
    for (ssize_t offset = 0; offset < got; offset += ssize_t(block))
      SendBlock(socket, piece.data() + offset, std::min(block, std::size_t(got - offset)));
  }
}

// The bytes of a chunk after the header lines still to skip; counts down `lines`.
std::size_t HeaderBytes(const char* data, std::size_t count, int& lines) {
  // The header may be split over several chunks, so the count lives with the caller. With 3 lines
  // to skip, a chunk "file\nab" is skipped whole and leaves 2.
  std::size_t skipped = 0;
  while (lines > 0 && skipped < count) {
    if (data[skipped++] == '\n') --lines;
  }
  return skipped;
}

void ReceiveInto(int socket, int file, bool message) {
  std::vector<char> chunk(ReceiveChunk);
  int headerLines = message ? 3 : 0;
  for (;;) {
    const ssize_t got = ::recv(socket, chunk.data(), chunk.size(), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw SystemError("recv", errno);
    if (got == 0) return;
    const std::size_t skip = HeaderBytes(chunk.data(), std::size_t(got), headerLines);
    if (const Status written = WriteAll(file, chunk.data() + skip, std::size_t(got) - skip);
        !written.IsOk())
      throw SystemError(written.InContext("write"));
  }
}

UniqueFd OpenOrRaise(const std::filesystem::path& path, int flags) {
  UniqueFd file(::open(path.c_str(), flags | O_CLOEXEC, 0644));
  if (!file.Valid()) throw SystemError("open \"" + path.string() + "\"", errno);
  return file;
}

}  // namespace

int RunFloorSender(std::uint16_t port, const std::filesystem::path& file, const std::string& name,
                   std::size_t block, bool waitForGo) {
  try {
    // A block of 0 would never advance the loop in SendContent, and one above FilePiece could
    // never be filled by a single read.
    if (block < 1 || block > FilePiece) throw std::invalid_argument("bad block size");
    const UniqueFd source = OpenOrRaise(file, O_RDONLY);
    const UniqueFd socket = ConnectLoopback(port);
    if (waitForGo) WaitForGo();
    // Taken after opening, connecting and waiting, so none of these counts towards the figure.
    const std::int64_t cpuAtGo = ProcessCpuNs();
    if (!name.empty())
      SendHeader(socket.Get(), name, std::int64_t(std::filesystem::file_size(file)));
    SendContent(socket.Get(), source.Get(), block);
    std::printf("done %lld\n", (long long)(ProcessCpuNs() - cpuAtGo));
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "floor sender: %s\n", error.what());
    return 1;
  }
}

int RunFloorReceiver(const std::filesystem::path& file, bool message) {
  try {
    const UniqueFd listening = ListenLoopback();
    std::printf("port %u\n", unsigned(LocalPort(listening.Get())));
    // Standard output to a pipe is buffered; without the flush the starter would wait for the port
    // while this process waits in accept4.
    std::fflush(stdout);
    const UniqueFd socket(::accept4(listening.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!socket.Valid()) throw SystemError("accept", errno);
    UniqueFd target = OpenOrRaise(file, O_WRONLY | O_CREAT | O_TRUNC);
    ReceiveInto(socket.Get(), target.Get(), message);
    // Release gives up ownership so that the descriptor is closed once, here, where a late write
    // error can still be reported. The finishing time below thus includes the close.
    if (::close(target.Release()) != 0) throw SystemError("close", errno);
    std::printf("done %lld %lld\n", (long long)MonotonicNs(), (long long)ProcessCpuNs());
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "floor receiver: %s\n", error.what());
    return 1;
  }
}
