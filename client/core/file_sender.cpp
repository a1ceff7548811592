#include "client/core/file_sender.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <memory>
#include <stdexcept>

#include "client/core/client_log_texts.h"
#include "common/core/file_io.h"
#include "common/core/logline.h"
#include "common/core/status.h"
#include "common/core/system_error.h"
#include "common/core/text.h"
#include "common/core/wire.h"

namespace {

// Where no file of the name is, nothing is said: the name may have gone since it was chosen.
bool NoFileThere(const Status& status) {
  const int error = status.Error();
  return error == ENOENT || error == ENOTDIR || error == EISDIR;
}

Status NotRegular(const std::string& path) {
  return Status::Refused(Quoted(path) + client_log::NotRegularFile);
}

// Reads wait for the file from here on, as they would have without O_NONBLOCK.
Status MakeBlocking(int fd, const std::string& path) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
    return Status::FromErrno(errno, "Cannot read file " + Quoted(path));
  return {};
}

}  // namespace

FileSender::FileSender(TcpConnection& connection, SendEvents events)
    : connection_(connection), events_(std::move(events)) {}

void FileSender::Send(const std::string& path) {
  if (!connection_.Connected()) return;
  StatusOr<OpenFile> file = OpenForSending(path);
  if (!file.IsOk()) {
    Refuse(file.GetStatus());
    return;
  }
  const std::string name(FinalComponent(path, "/"));
  // A line break in the name would end the name line early and garble the message.
  if (name.find(wire::LineEnd) != std::string::npos) {
    events_.display(client_log::FileNameWithBreak);
    return;
  }
  events_.progress(0, 0);
  Transfer(file.Value(), name);
}

// What is at the path is judged by the descriptor opened, never by a look at the name
// before: the name may point elsewhere by the time it is opened. O_NONBLOCK, so that a FIFO
// without a writer or a device cannot hold the open, and with it the window, for ever.
StatusOr<FileSender::OpenFile> FileSender::OpenForSending(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  // A socket, or a device with nothing behind it.
  if (!fd.Valid() && errno == ENXIO) return NotRegular(path);
  if (!fd.Valid()) return Status::FromErrno(errno, "Cannot open file " + Quoted(path));
  struct stat status {};
  if (::fstat(fd.Get(), &status) != 0)
    return Status::FromErrno(errno, "Cannot read file " + Quoted(path));
  if (S_ISDIR(status.st_mode)) return Status::FromErrno(EISDIR, "Cannot read file " + Quoted(path));
  if (!S_ISREG(status.st_mode)) return NotRegular(path);
  if (Status blocking = MakeBlocking(fd.Get(), path); !blocking.IsOk()) return blocking;
  return OpenFile{std::move(fd), std::int64_t(status.st_size), 0};
}

// A file that is not there, or a folder, goes silently; anything else that is no regular
// file is named in the log; a file that could not be opened raises, as the header says.
void FileSender::Refuse(const Status& status) {
  if (NoFileThere(status)) return;
  if (status.Error() == 0) {
    events_.display(client_log::NoteOpening + status.Message());
    return;
  }
  throw SystemError(status.Context(), status.Error());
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
