#include "client/core/message_sender.h"

#include "client/core/client_log_texts.h"
#include "client/core/file_sender.h"
#include "common/core/log_line.h"
#include "common/core/text.h"
#include "common/core/wire.h"

MessageSender::MessageSender(TcpConnection& connection, SendSink& sink)
    : connection_(connection), sink_(sink) {}

void MessageSender::SendLine(const std::string& text) {
  sink_.Display(BlockOpen);
  sink_.Display(client_log::SendString + Quoted(text));
  // The pair would end the line early and make the rest read as a marker.
  if (text.find(wire::LineEnd) != std::string::npos) {
    sink_.Display(client_log::LineWithBreak);
    return;
  }
  const SendResult marker = connection_.SendTextLine(wire::LineMarker);
  // After a marker that did not go whole, the text would read as a marker.
  const bool sent = marker.outcome == SendOutcome::Sent &&
                    connection_.SendTextLine(text).outcome == SendOutcome::Sent;
  const std::string count = sent ? std::to_string(text.size() + wire::LineEnd.size()) : "-1";
  sink_.Display(client_log::SendBytes + Quoted(count));
  sink_.Display(client_log::SendLength + std::to_string(text.size()));
  sink_.Display(BlockClose);
}

Status MessageSender::SendFiles(const std::vector<FileToSend>& files,
                                const std::string& notConnected) {
  for (std::size_t i = 0; i < files.size(); ++i) {
    const FileToSend& file = files[i];
    if (i > 0 && !connection_.Connected()) {
      sink_.Display(notConnected);
      return {};
    }
    if (file.folder) {
      sink_.Display(client_log::NoteOpening + Quoted(file.shown) + client_log::FolderNotSent);
      continue;
    }
    sink_.Display(client_log::SendingFile + Quoted(file.shown));
    if (Status sent = FileSender(connection_, sink_).Send(file.path); !sent.IsOk()) return sent;
  }
  return {};
}
