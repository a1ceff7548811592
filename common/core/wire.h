#pragma once
// The byte format both programs speak: a marker line, then the message's lines and content.
#include <cstddef>
#include <cstdint>
#include <string_view>

// Kept on purpose, with who relies on it: docs/compatibility.md.
namespace wire {

inline constexpr std::string_view LineEnd = "\r\n";
inline constexpr std::string_view LineMarker = "line";
inline constexpr std::string_view FileMarker = "file";

// The port both windows start with, as their port boxes show it.
inline constexpr char DefaultPort[] = "4443";

// The block of file content: the Client sends one block per send, and both gauges move block
// by block. (The Server reads as much as has arrived, up to FileWriter::BufferSize, and
// reports each block of it.)
inline constexpr std::size_t BlockSize = 4096;

// Milliseconds of one wait of the receiver for file content. It gives up on a transfer only
// after a much longer silence, which the server sets.
inline constexpr int DataWaitTimeout = 1000;

}  // namespace wire
