#pragma once
// The messages the Client sends on its connection: a line, or files one after the other.
// Qt-free; the thread that owns the connection only.
#include <string>
#include <vector>

#include "client/core/send_sink.h"
#include "common/core/status.h"
#include "common/core/tcp_connection.h"

// A file as the user gave it.
struct FileToSend {
  std::string shown;    // the path as the log shows it
  std::string path;     // the path as the system takes it
  bool folder = false;  // passed over with a word: only files travel
};

class MessageSender {
public:
  // Both must outlive the sender.
  MessageSender(TcpConnection& connection, SendSink& sink);
  MessageSender(const MessageSender&) = delete;
  MessageSender& operator=(const MessageSender&) = delete;

  // Sends text, already trimmed and not empty, as a line message and logs the block: the
  // text, the count its send reported (-1 when it failed or was cancelled) and its length.
  // A text with a line break inside is logged and not sent.
  void SendLine(const std::string& text);
  // Each file after its log line, as FileSender::Send does, on the connection the one before
  // went on: once that has ended, the rest are not sent and `notConnected` says so. Stops at
  // a file that cannot be opened, which is the failure returned.
  [[nodiscard]] Status SendFiles(const std::vector<FileToSend>& files,
                                 const std::string& notConnected);

private:
  TcpConnection& connection_;
  SendSink& sink_;
};
