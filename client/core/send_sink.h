#pragma once
// What the sending of a message tells the window that asked for it. Called on the thread
// that sends; the window's side takes it from there (see ClientWindow).
#include <cstdint>
#include <string_view>

class SendSink {
public:
  // One line for the log.
  virtual void Display(std::string_view text) = 0;
  // A file of size bytes called name begins to go: the gauge starts anew and names it.
  virtual void BeginTransfer(std::string_view name, std::int64_t size) = 0;
  // position of the transfer's size bytes are on the wire.
  virtual void Progress(std::int64_t position, std::int64_t size) = 0;
  // The sending closed the connection: a failed transfer aborted it.
  virtual void ConnectionEnded() = 0;

protected:
  ~SendSink() = default;
};
