#pragma once
// The messages the Client sends on its connection, one at a time: a second message started
// while the window's events run inside the first is refused with a log line (the rules of
// that pump: client/event_pump.h). Qt-free; the thread that owns the connection only.
#include <string>

#include "client/core/send_events.h"
#include "common/core/connection.h"

class MessageSender {
public:
  // Both must outlive the sender.
  MessageSender(TcpConnection& connection, SendEvents events);
  MessageSender(const MessageSender&) = delete;
  MessageSender& operator=(const MessageSender&) = delete;

  // While a message is being sent: logs that the new one must wait, and gives true.
  [[nodiscard]] bool RefusedAndLogged();
  // A message is being sent, and the window's events run inside it.
  [[nodiscard]] bool MessageUnderWay() const { return sending_ != Sending::Nothing; }
  // Sends text, already trimmed and not empty, as a line message and logs the block: the
  // text, the count its send reported (-1 on failure) and its length. A text with a line
  // break inside is logged and not sent.
  void SendLine(const std::string& text);
  // Sends the file at path as a file message; see FileSender::Send.
  void SendFile(const std::string& path);

private:
  enum class Sending { Nothing, Line, File };
  // Marks the message under way for the lifetime of the object.
  class Busy;

  void SendLineMessage(const std::string& text);

  TcpConnection& connection_;
  SendEvents events_;
  Sending sending_ = Sending::Nothing;
};
