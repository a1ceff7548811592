#pragma once
// Small pieces every role of the benchmark uses: the clock, test files and their checksums,
// loopback sockets.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/core/unique_fd.h"

// CLOCK_MONOTONIC in nanoseconds: one clock for every process on the machine, so that a
// time taken in one process can be subtracted from one taken in another.
[[nodiscard]] std::int64_t MonotonicNs();
// CPU time, user and system, of all threads of this process / of process `pid`, in
// nanoseconds; the latter throws SystemError when the process cannot be looked at.
[[nodiscard]] std::int64_t ProcessCpuNs();
[[nodiscard]] std::int64_t ProcessCpuNs(pid_t pid);

// Writes `size` bytes of pseudo-random content that depends on `seed`. Throws SystemError.
void MakeFile(const std::filesystem::path& path, std::int64_t size, std::uint64_t seed);

// A 64-bit checksum of the whole file, read in large pieces. Throws SystemError.
[[nodiscard]] std::uint64_t Checksum(const std::filesystem::path& path);

// A socket listening on 127.0.0.1 at a port the system picks; throws SystemError.
[[nodiscard]] UniqueFd ListenLoopback();
[[nodiscard]] std::uint16_t LocalPort(int socket);
// A socket connected to 127.0.0.1:port; throws SystemError.
[[nodiscard]] UniqueFd ConnectLoopback(std::uint16_t port);

// Waits until some process listens on 127.0.0.1 (or any address) at `port`, as
// /proc/net/tcp shows it, without connecting; false after timeoutMs.
[[nodiscard]] bool WaitUntilListening(std::uint16_t port, int timeoutMs);

// A port that was free a moment ago, for programs that cannot report the one they got.
[[nodiscard]] std::uint16_t FreePort();

// A file sent into the Server window under a name that starts with this has the window
// measure its event-loop gaps while the file arrives; other files do not.
inline constexpr std::string_view GapsMeasuredPrefix = "gaps-";

// For a sender started with others: writes "connected" on standard output and returns when
// the driver closes our standard input (or writes to it), so that all start at one instant.
void WaitForGo();

// The kind of file system that holds `path` and the path: "tmpfs at /dev/shm/x".
[[nodiscard]] std::string FileSystemText(const std::filesystem::path& path);

// "1G" -> 1073741824; K, M, G, T are binary multiples. Throws std::invalid_argument.
[[nodiscard]] std::int64_t ParseSize(const std::string& text);
// 1073741824 -> "1 GiB", 10485760 -> "10 MiB"; other sizes in bytes.
[[nodiscard]] std::string SizeText(std::int64_t size);
