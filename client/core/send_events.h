#pragma once
// What the sending of a message tells the window that started it, on the window's thread.
#include <cstdint>
#include <functional>
#include <string_view>

#include "common/core/connection.h"

struct SendEvents {
  // One line for the log.
  std::function<void(std::string_view text)> display;
  // The gauge: position of size bytes of the file are on the wire.
  std::function<void(std::int64_t position, std::int64_t size)> progress;
  // While a send waits for room in the socket, and between the blocks of a file: the window
  // handles its events here. What may happen there, and what the sender checks after it, is
  // stated once, in client/event_pump.h.
  TcpConnection::WaitCallback whileSending;
  std::function<void()> betweenBlocks;
};
