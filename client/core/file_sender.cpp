#include "client/core/file_sender.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "client/core/client_log_texts.h"
#include "common/core/file_io.h"
#include "common/core/logline.h"
#include "common/core/system_error.h"
#include "common/core/text.h"
#include "common/core/wire.h"

namespace {

bool IsExistingFile(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

}  // namespace

FileSender::FileSender(TcpConnection& connection, SendEvents events)
    : connection_(connection), events_(std::move(events)) {}

void FileSender::Send(const std::string& path) {
  if (!IsExistingFile(path) || !connection_.Connected()) return;
  const std::string name(FinalComponent(path, "/"));
  // A line break in the name would end the name line early and garble the message.
  if (name.find(wire::LineEnd) != std::string::npos) {
    events_.display(client_log::FileNameWithBreak);
    return;
  }
  OpenFile file = OpenForSending(path);
  events_.progress(0, 0);
  Transfer(file, name);
}

FileSender::OpenFile FileSender::OpenForSending(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) throw SystemError("Cannot open file " + Quoted(path), errno);
  struct stat status {};
  if (::fstat(fd.Get(), &status) != 0) throw SystemError("Cannot read file " + Quoted(path), errno);
  return OpenFile{std::move(fd), std::int64_t(status.st_size), 0};
}

// A transfer that fails leaves fewer bytes on the wire than announced, so the connection
// must not carry anything more: it is aborted.
void FileSender::Transfer(OpenFile& file, const std::string& name) {
  socket_ = connection_.SocketSerial();
  try {
    if (!SendHeader(file, name) || !SendContent(file)) {
      events_.display(client_log::TransferCancelled);
      return;
    }
  } catch (const std::exception& e) {
    events_.display(client_log::NoteOpening + std::string(e.what()));
    AbortConnection();
    return;
  }
  events_.display(client_log::FileLine + Quoted(name) + client_log::SentEnding);
  events_.display(BlockClose);
}

bool FileSender::SendHeader(const OpenFile& file, const std::string& name) {
  const std::string size = std::to_string(file.size);
  events_.display(BlockOpen);
  events_.display(client_log::SendMarkerString +
                  Quoted(std::string(wire::FileMarker) + ":" + name + ":" + size));
  if (!SendLine(wire::FileMarker)) return false;
  events_.display(client_log::FileName + Quoted(name));
  if (!SendLine(name)) return false;
  events_.display(client_log::FileSize + Quoted(size));
  if (!SendLine(size)) return false;
  events_.display(client_log::Sending);
  return true;
}

// False when cancelled; raises when the file cannot be read or ends before its size.
bool FileSender::SendContent(OpenFile& file) {
  const auto buffer = std::make_unique_for_overwrite<char[]>(FileReadSize);
  while (file.position < file.size) {
    const std::size_t wanted =
        std::size_t(std::min<std::int64_t>(FileReadSize, file.size - file.position));
    const ReadResult read = ReadUpTo(file.fd.Get(), buffer.get(), wanted);
    if (read.error != 0) throw SystemError("Cannot read file", read.error);
    if (!SendBlocks(file, buffer.get(), read.count)) return false;
    if (read.count < wanted)
      throw std::runtime_error("File ended after " + std::to_string(file.position) + " of " +
                               std::to_string(file.size) + " bytes");
  }
  return true;
}

// One send per block, and the window's events after each: clicks and the close of the
// window arrive there, so the connection is looked at again afterwards.
bool FileSender::SendBlocks(OpenFile& file, const char* data, std::size_t count) {
  for (std::size_t offset = 0; offset < count; offset += wire::BlockSize) {
    const std::size_t block = std::min(wire::BlockSize, count - offset);
    if (!SendBlock(data + offset, block)) return false;
    file.position += std::int64_t(block);
    events_.progress(file.position, file.size);
    events_.betweenBlocks();
    if (Cancelled()) return false;
  }
  return true;
}

bool FileSender::SendLine(std::string_view text) {
  return Sent(connection_.SendTextLine(text, events_.whileSending));
}

bool FileSender::SendBlock(const char* data, std::size_t count) {
  return Sent(connection_.SendBytes(data, count, events_.whileSending));
}

// A header the server did not get whole would make it read the content as lines, and a
// block cut short would shift the rest: a failed send raises, unless the connection was
// closed or replaced while the send waited.
bool FileSender::Sent(ssize_t result) const {
  if (result >= 0) return true;
  const int error = errno;
  if (Cancelled()) return false;
  throw SystemError("Send failed", error);
}

bool FileSender::Cancelled() const {
  return !connection_.Connected() || connection_.SocketSerial() != socket_;
}

void FileSender::AbortConnection() {
  events_.display(AbortLine);
  connection_.Close();
}
