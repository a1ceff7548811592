#include "client/core/message_sender.h"

#include "client/core/client_log_texts.h"
#include "client/core/file_sender.h"
#include "common/core/log_line.h"
#include "common/core/text.h"
#include "common/core/wire.h"

MessageSender::MessageSender(TcpConnection& connection, Reports& reports)
    : connection_(connection), reports_(reports) {}

void MessageSender::SendLine(const std::string& text) {
  reports_.Display(BlockOpen);
  reports_.Display(client_log::SendString + Quoted(text));
  // The pair would end the line early and make the rest read as a marker.
  if (text.find(wire::LineEnd) != std::string::npos) {
    reports_.Display(client_log::LineWithBreak);
    return;
  }
  const SendResult marker = connection_.SendTextLine(wire::LineMarker);
  // After a marker that did not go whole, the text would read as a marker.
  const bool sent = marker.outcome == SendOutcome::Sent &&
                    connection_.SendTextLine(text).outcome == SendOutcome::Sent;
  const std::string count = sent ? std::to_string(text.size() + wire::LineEnd.size()) : "-1";
  reports_.Display(client_log::SendBytes + Quoted(count));
  reports_.Display(client_log::SendLength + std::to_string(text.size()));
  reports_.Display(BlockClose);
}

Status MessageSender::SendFile(const FileToSend& file) {
  if (file.folder) {
    reports_.Display(client_log::NoteOpening + Quoted(file.shown) + client_log::FolderNotSent);
    return {};
  }
  reports_.Display(client_log::SendingFile + Quoted(file.shown));
  return FileSender(connection_, reports_).Send(file.path);
}
