#pragma once
// The messages the Client sends on its connection: a line, or a file. Qt-free; the thread
// that owns the connection only.
#include <string>

#include "common/core/reports.h"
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
  MessageSender(TcpConnection& connection, Reports& reports);
  MessageSender(const MessageSender&) = delete;
  MessageSender& operator=(const MessageSender&) = delete;

  // Sends text, already trimmed and not empty, as a line message and logs the block: the
  // text, the count its send reported (-1 when it failed or was cancelled) and its length.
  // A text with a line break inside is logged and not sent.
  void SendLine(const std::string& text);
  // Logs the file and sends it as FileSender::Send does; a folder gets a word instead. A
  // file that cannot be opened is the failure returned.
  [[nodiscard]] Status SendFile(const FileToSend& file);

private:
  TcpConnection& connection_;
  Reports& reports_;
};
