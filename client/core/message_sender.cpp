/*
 * Sends one message at a time over the connection, a line directly and a file through FileSender.
 * The window's events run while a send waits, so a second request can arrive on the same thread
 * before the first has returned. The mark in sending_ refuses it with a log line.
 */
#include "client/core/message_sender.h"

#include <exception>
#include <utility>

#include "client/core/client_log_texts.h"
#include "client/core/file_sender.h"
#include "common/core/logline.h"
#include "common/core/text.h"
#include "common/core/wire.h"

class MessageSender::Busy {
public:
  // Create it only after RefusedAndLogged returned false: the destructor sets Nothing, not the
  // earlier value, so a nested one would clear the outer send's mark.
  Busy(Sending& sending, Sending message) : sending_(sending) { sending_ = message; }
  ~Busy() { sending_ = Sending::Nothing; }
  Busy(const Busy&) = delete;
  Busy& operator=(const Busy&) = delete;

private:
  Sending& sending_;
};

MessageSender::MessageSender(TcpConnection& connection, SendEvents events)
    : connection_(connection), events_(std::move(events)) {}

bool MessageSender::RefusedAndLogged() {
  if (sending_ == Sending::Nothing) return false;
  events_.display(sending_ == Sending::File ? client_log::FileBeingSent
                                            : client_log::LineBeingSent);
  return true;
}

void MessageSender::SendLine(const std::string& text) {
  if (RefusedAndLogged()) return;
  const Busy busy(sending_, Sending::Line);
  events_.display(BlockOpen);
  events_.display(client_log::SendString + Quoted(text));
  try {
    SendLineMessage(text);
  } catch (const std::exception& e) {
    events_.display(client_log::NoteOpening + std::string(e.what()));
  }
}

void MessageSender::SendLineMessage(const std::string& text) {
  // The pair would end the line early and make the rest read as a marker.
  if (text.find(wire::LineEnd) != std::string::npos) {
    events_.display(client_log::LineWithBreak);
    return;
  }
  const std::uint64_t socket = connection_.SocketSerial();
  (void)connection_.SendTextLine(wire::LineMarker, events_.whileSending);
  // On a connection opened while the marker waited, the text would read as a marker.
  const ssize_t sent = connection_.SocketSerial() == socket
                           ? connection_.SendTextLine(text, events_.whileSending)
                           : -1;
  // Shows "-1" when the connection was replaced during the marker, as the text was then not sent.
  events_.display(client_log::SendBytes + Quoted(std::to_string(sent)));
  events_.display(client_log::SendLength + std::to_string(text.size()));
  events_.display(BlockClose);
}

void MessageSender::SendFile(const std::string& path) {
  if (RefusedAndLogged()) return;
  const Busy busy(sending_, Sending::File);
  // When the file cannot be opened, the exception passes on to the caller, and busy clears the
  // mark on the way.
  FileSender(connection_, events_).Send(path);
}
