#pragma once
// The floor: the least a sender of 4096-byte blocks over TCP can cost. Each role runs in a
// process of its own, started by the benchmark with --role.
#include <cstdint>
#include <filesystem>
#include <string>

// Sends the file to 127.0.0.1:port with one send call per 4096 bytes, reading the file in
// large pieces. With a non-empty `name` it first sends the header of a file message
// ("file", the name, the size, one send per line), so that our Server can receive it.
// With `waitForGo` it writes "connected" on standard output once connected and sends only
// when its standard input ends, so that many senders can start at one instant.
// Returns the exit code.
int RunFloorSender(std::uint16_t port, const std::filesystem::path& file, const std::string& name,
                   bool waitForGo);

// Listens on 127.0.0.1 at a port the system picks, writes "port <n>" on standard output,
// takes one connection and writes what arrives, read in 1 MiB chunks, to `file` until the
// peer closes. Returns the exit code.
int RunFloorReceiver(const std::filesystem::path& file);
