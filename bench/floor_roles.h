#pragma once
// The floor: the least a sender of 4096-byte blocks over TCP can cost. Each role runs in a
// process of its own, started by the benchmark with --role.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

// Sends the file to 127.0.0.1:port with one send call per `block` bytes (at most 1 MiB),
// reading the file in 1 MiB pieces. With a non-empty `name` it first sends the header of a
// file message ("file", the name, the size, one send per line), so that our Server or a
// receiver of messages can take it. With `waitForGo` it writes "connected" on standard
// output once connected and sends only when its standard input ends, so that many senders
// can start at one instant. At the end it writes "done <CPU ns>": what the process spent
// from the go (or its start) on. Returns the exit code.
int RunFloorSender(std::uint16_t port, const std::filesystem::path& file, const std::string& name,
                   std::size_t block, bool waitForGo);

// Listens on 127.0.0.1 at a port the system picks, writes "port <n>" on standard output,
// takes one connection and writes what arrives, read in 1 MiB chunks, to `file` until the
// peer closes. With `message`, what arrives is a file message, and only its content goes
// to the file: the three header lines are dropped. At the end, after closing the file, it
// writes "done <monotonic ns> <CPU ns of the process>". Returns the exit code.
int RunFloorReceiver(const std::filesystem::path& file, bool message);
