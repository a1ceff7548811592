/*
 * Supplies the benchmark's processes with clock readings, test files, loopback sockets and text
 * forms of sizes and file systems. The functions share no state, so what links them is data the
 * caller carries: MakeFile's output goes to Checksum, and the socket from ListenLoopback goes to
 * LocalPort, whose port another process hands to ConnectLoopback. File contents pass through a
 * buffer of FileChunk bytes, so memory use does not grow with file size. A descriptor that cannot
 * be opened is reported by a thrown SystemError, while WaitUntilListening reports running out of
 * time by its return value.
 */
#include "bench/bench_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/vfs.h>

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "common/core/file_io.h"
#include "common/core/system_error.h"

namespace {

// Must stay a multiple of 8: MakeFile fills a chunk with whole 64-bit words, and Checksum pads its
// last word inside a buffer of this size.
constexpr std::size_t FileChunk = 1 << 20;

// The mode 0644 matters only when flags contain O_CREAT. O_CLOEXEC keeps the descriptor from
// leaking into programs this process executes.
UniqueFd OpenFile(const std::filesystem::path& path, int flags) {
  UniqueFd file(::open(path.c_str(), flags | O_CLOEXEC, 0644));
  if (!file.Valid()) throw SystemError("Cannot open \"" + path.string() + "\"", errno);
  return file;
}

// xorshift64*: fast, and no shift or truncation of its output repeats itself.
std::uint64_t NextRandom(std::uint64_t& state) {
  // The state must not be zero: shifts and xors of zero give zero, and every later output would be
  // zero too.
  state ^= state >> 12;
  state ^= state << 25;
  state ^= state >> 27;
  return state * 0x2545F4914F6CDD1DULL;
}

void WriteAllTo(int fd, const char* data, std::size_t count, const std::filesystem::path& path) {
  if (const Status written = WriteAll(fd, data, count); !written.IsOk())
    throw SystemError(written.InContext("Cannot write \"" + path.string() + "\""));
}

// Fills the buffer unless the file ends first, so that the checksum does not depend on how
// the reads were split.
std::size_t ReadFull(int fd, char* data, std::size_t count, const std::filesystem::path& path) {
  const ReadResult got = ReadUpTo(fd, data, count);
  if (!got.failure.IsOk())
    throw SystemError(got.failure.InContext("Cannot read \"" + path.string() + "\""));
  return got.count;
}

sockaddr_in LoopbackAddress(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Whether a /proc/net/tcp table lists a socket in state LISTEN (0A) at the port.
bool TableListens(const char* table, std::uint16_t port) {
  std::ifstream in(table);
  std::string line;
  // The first line holds the column titles, not a socket.
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    const auto colon = local.find(':');
    if (colon == std::string::npos || state != "0A") continue;
    if (std::stoul(local.substr(colon + 1), nullptr, 16) == port) return true;
  }
  return false;
}

}  // namespace

// steady_clock is CLOCK_MONOTONIC on Linux: one clock for every process of the machine, so
// the client's start and the server's end can be subtracted.
std::int64_t MonotonicNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

namespace {

// The reading's type is the one the clock call itself takes.
template <typename Reading>
std::int64_t ReadNs(int (*read)(clockid_t, Reading*), clockid_t clock) {
  Reading now{};
  if (read(clock, &now) != 0) throw SystemError("clock_gettime", errno);
  return std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

std::int64_t ClockNs(clockid_t clock) { return ReadNs(&::clock_gettime, clock); }

}  // namespace

std::int64_t ProcessCpuNs() { return ClockNs(CLOCK_PROCESS_CPUTIME_ID); }

// Linux lets any process read another's CPU clock; it counts threads that have ended too.
std::int64_t ProcessCpuNs(pid_t pid) {
  clockid_t clock{};
  // This call returns its error number instead of setting errno, so the returned value is what
  // goes into the exception.
  if (const int error = ::clock_getcpuclockid(pid, &clock); error != 0)
    throw SystemError("clock_getcpuclockid", error);
  return ClockNs(clock);
}

void MakeFile(const std::filesystem::path& path, std::int64_t size, std::uint64_t seed) {
  const UniqueFd file = OpenFile(path, O_WRONLY | O_CREAT | O_TRUNC);
  std::vector<std::uint64_t> chunk(FileChunk / sizeof(std::uint64_t));
  // The added 1 makes seed 0 start from state 1 instead of the zero that NextRandom cannot leave.
  std::uint64_t state = seed * 0x9E3779B97F4A7C15ULL + 1;
  for (std::int64_t left = size; left > 0;) {
    for (auto& word : chunk) word = NextRandom(state);
    // The last chunk is generated in full but written only as far as needed: 2.5 MiB goes out as 1
    // MiB, 1 MiB and 512 KiB. A size of zero or less leaves an empty file.
    const auto count = std::size_t(std::min<std::int64_t>(left, FileChunk));
    WriteAllTo(file.Get(), reinterpret_cast<const char*>(chunk.data()), count, path);
    left -= std::int64_t(count);
  }
  // On disk before any measurement, so that no write-back of it runs beside one.
  if (::fsync(file.Get()) != 0) throw SystemError("Cannot write \"" + path.string() + "\"", errno);
}

std::uint64_t Checksum(const std::filesystem::path& path) {
  const UniqueFd file = OpenFile(path, O_RDONLY);
  std::vector<char> chunk(FileChunk);
  std::uint64_t hash = 0xCBF29CE484222325ULL;
  std::uint64_t length = 0;
  for (;;) {
    const std::size_t got = ReadFull(file.Get(), chunk.data(), chunk.size(), path);
    if (got == 0) break;
    // Whole words at a time; the tail is padded with zeros, and the length is mixed in last.
    const std::size_t words = (got + 7) / 8;
    // For got = 13, words is 2 and three bytes are cleared. Without this the last word would take
    // in leftovers of the previous chunk, and equal files could get different sums.
    std::memset(chunk.data() + got, 0, words * 8 - got);
    for (std::size_t i = 0; i < words; ++i) {
      std::uint64_t word;
      // Copying avoids reading a char buffer through a 64-bit pointer, which the aliasing rules
      // forbid.
      std::memcpy(&word, chunk.data() + i * 8, 8);
      hash = (hash ^ word) * 0x100000001B3ULL;
      hash ^= hash >> 31;
    }
    length += got;
  }
  // The length tells apart files that padding makes alike, such as five bytes and the same five
  // followed by three zeros.
  return (hash ^ length) * 0x9E3779B97F4A7C15ULL;
}

UniqueFd ListenLoopback() {
  UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.Valid()) throw SystemError("socket", errno);
  // Port 0 asks the kernel to choose a free port; LocalPort reads back which one it was.
  const sockaddr_in address = LoopbackAddress(0);
  if (::bind(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    throw SystemError("bind", errno);
  if (::listen(socket.Get(), 16) != 0) throw SystemError("listen", errno);
  return socket;
}

std::uint16_t LocalPort(int socket) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw SystemError("getsockname", errno);
  return ntohs(address.sin_port);
}

UniqueFd ConnectLoopback(std::uint16_t port) {
  UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.Valid()) throw SystemError("socket", errno);
  const sockaddr_in address = LoopbackAddress(port);
  if (::connect(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    throw SystemError("connect to port " + std::to_string(port), errno);
  return socket;
}

bool WaitUntilListening(std::uint16_t port, int timeoutMs) {
  // Widened before multiplying, since an int product would overflow from 2148 ms on. The table is
  // read before the deadline is checked, so even a timeout of 0 looks once.
  const std::int64_t deadline = MonotonicNs() + std::int64_t(timeoutMs) * 1'000'000;
  while (!TableListens("/proc/net/tcp", port)) {
    if (MonotonicNs() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

std::uint16_t FreePort() {
  const UniqueFd socket = ListenLoopback();
  return LocalPort(socket.Get());
}

void WaitForGo() {
  std::printf("connected\n");
  // Standard output to a pipe is buffered in full, so without the flush the driver would wait for
  // a line still held here.
  std::fflush(stdout);
  char byte;
  // Only an interrupted read is repeated. End of input returns 0 and a byte returns 1, and either
  // ends the wait.
  while (::read(STDIN_FILENO, &byte, 1) < 0 && errno == EINTR) {
  }
}

std::string FileSystemText(const std::filesystem::path& path) {
  struct statfs status {};
  if (::statfs(path.c_str(), &status) != 0) throw SystemError("statfs " + path.string(), errno);
  std::string kind;
  switch (status.f_type) {
    case TMPFS_MAGIC:
      kind = "tmpfs";
      break;
    case EXT4_SUPER_MAGIC:
      kind = "ext4";
      break;  // also ext2 and ext3
    case XFS_SUPER_MAGIC:
      kind = "xfs";
      break;
    case BTRFS_SUPER_MAGIC:
      kind = "btrfs";
      break;
    case OVERLAYFS_SUPER_MAGIC:
      kind = "overlayfs";
      break;
    default: {
      char hex[32];
      std::snprintf(hex, sizeof hex, "file system 0x%lx", (unsigned long)status.f_type);
      kind = hex;
    }
  }
  return kind + " at " + path.string();
}

std::int64_t ParseSize(const std::string& text) {
  std::size_t end = 0;
  // Stores in end where the digits stop: "10M" gives 10 and end = 2, leaving "M" as the suffix.
  // Text without a leading number throws std::invalid_argument here.
  const long long number = std::stoll(text, &end);
  std::int64_t unit = 1;
  const std::string suffix = text.substr(end);
  if (suffix == "K" || suffix == "k") unit = 1LL << 10;
  else if (suffix == "M" || suffix == "m") unit = 1LL << 20;
  else if (suffix == "G" || suffix == "g") unit = 1LL << 30;
  else if (suffix == "T" || suffix == "t") unit = 1LL << 40;
  else if (!suffix.empty()) throw std::invalid_argument("bad size suffix: " + text);
  if (number <= 0) throw std::invalid_argument("size must be positive: " + text);
  return number * unit;
}

std::string SizeText(std::int64_t size) {
  // The largest unit that divides the size exactly wins, so nothing is rounded: 1610612736 becomes
  // "1536 MiB", not 1.5 GiB.
  if (size % (1LL << 30) == 0) return std::to_string(size >> 30) + " GiB";
  if (size % (1LL << 20) == 0) return std::to_string(size >> 20) + " MiB";
  if (size % (1LL << 10) == 0) return std::to_string(size >> 10) + " KiB";
  return std::to_string(size) + " B";
}
