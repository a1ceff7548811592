#include "client/core/file_sender.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "client/core/client_log_texts.h"
#include "common/core/broken_pipe_guard.h"
#include "common/core/file_io.h"
#include "common/core/gauge.h"
#include "common/core/log_line.h"
#include "common/core/text.h"
#include "common/core/wire.h"

namespace {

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

// A file the system cannot hand to a socket itself.
bool NotSendableStraight(const SendResult& result) {
  return result.outcome == SendOutcome::Failed && result.failure.IsNotSupported();
}

// Whether a failed sendfile failed in the file: the file is read where it stopped.
Status FileFailure(int fd, std::int64_t position) {
  char byte = 0;
  if (::pread(fd, &byte, 1, off_t(position)) < 0) return Status::FromErrno(errno);
  return {};
}

}  // namespace

FileSender::FileSender(TcpConnection& connection, Reports& reports)
    : connection_(connection), reports_(reports) {}

Status FileSender::Send(const std::string& path) {
  if (!connection_.Connected()) return {};
  StatusOr<OpenFile> file = OpenForSending(path);
  if (!file.IsOk()) return Refuse(file.GetStatus());
  const std::string name(FinalComponent(path, "/"));
  // A line break in the name would end the name line early and garble the message.
  if (name.find(wire::LineEnd) != std::string::npos) {
    reports_.Display(client_log::FileNameWithBreak);
    return {};
  }
  reports_.BeginTransfer(name, file.Value().size);
  Transfer(file.Value(), name);
  return {};
}

// What is at the path is judged by the descriptor opened, never by a look at the name
// before: the name may point elsewhere by the time it is opened. O_NONBLOCK, so that a FIFO
// without a writer or a device cannot hold the open for ever.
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

// A file that is not there, or a folder, goes silently: the name may have gone since it was
// chosen. Anything else that is no regular file is named in the log; a file that could not
// be opened is the caller's to show.
Status FileSender::Refuse(const Status& status) {
  if (status.IsNotFound()) return {};
  if (!status.IsRefused()) return status;
  reports_.Display(client_log::NoteOpening + status.Message());
  return {};
}

// A transfer that fails leaves fewer bytes on the wire than announced, so the connection
// must not carry anything more: it is aborted, where the failure was logged.
void FileSender::Transfer(OpenFile& file, const std::string& name) {
  Outcome outcome = SendHeader(file, name);
  if (outcome == Outcome::Sent) outcome = SendContent(file);
  if (outcome == Outcome::Cancelled) reports_.Display(client_log::TransferCancelled);
  if (outcome != Outcome::Sent) return;
  reports_.Display(client_log::FileLine + Quoted(name) + client_log::SentEnding);
  reports_.Display(BlockClose);
}

FileSender::Outcome FileSender::SendHeader(const OpenFile& file, const std::string& name) {
  const std::string size = std::to_string(file.size);
  reports_.Display(BlockOpen);
  reports_.Display(client_log::SendMarkerString +
                   Quoted(std::string(wire::FileMarker) + ":" + name + ":" + size));
  if (const Outcome sent = SendLine(wire::FileMarker); sent != Outcome::Sent) return sent;
  reports_.Display(client_log::FileName + Quoted(name));
  if (const Outcome sent = SendLine(name); sent != Outcome::Sent) return sent;
  reports_.Display(client_log::FileSize + Quoted(size));
  if (const Outcome sent = SendLine(size); sent != Outcome::Sent) return sent;
  reports_.Display(client_log::Sending);
  return Outcome::Sent;
}

FileSender::Outcome FileSender::SendContent(OpenFile& file) {
  nextReport_ = 1;
  // sendfile has no flag that keeps SIGPIPE away when the peer has gone.
  const BrokenPipeGuard guard;
  return SendStraightFromFile(file);
}

// One sendfile per block, as the blocks of a read would go. A file the system cannot send
// this way goes through a buffer from its first block on.
FileSender::Outcome FileSender::SendStraightFromFile(OpenFile& file) {
  const auto blockSize = std::int64_t(connection_.SendBlockSize());
  while (file.position < file.size) {
    const std::size_t block = std::size_t(std::min(blockSize, file.size - file.position));
    const SendResult sent = connection_.SendFileBytes(file.fd.Get(), file.position, block);
    if (file.position == 0 && NotSendableStraight(sent)) return SendThroughBuffer(file);
    if (sent.outcome == SendOutcome::Failed) {
      const Status read = FileFailure(file.fd.Get(), file.position + std::int64_t(sent.bytes));
      if (!read.IsOk()) return Fail(read.InContext("Cannot read file"));
    }
    if (const Outcome outcome = Judge(sent); outcome != Outcome::Sent) return outcome;
    Moved(file, sent.bytes);
    if (sent.bytes < block) return FileEnded(file);
  }
  return Outcome::Sent;
}

FileSender::Outcome FileSender::SendThroughBuffer(OpenFile& file) {
  const auto buffer = std::make_unique_for_overwrite<char[]>(FileReadSize);
  while (file.position < file.size) {
    const std::size_t wanted =
        std::size_t(std::min<std::int64_t>(FileReadSize, file.size - file.position));
    const ReadResult read = ReadUpTo(file.fd.Get(), buffer.get(), wanted);
    if (!read.failure.IsOk()) return Fail(read.failure.InContext("Cannot read file"));
    if (const Outcome sent = SendBlocks(file, buffer.get(), read.count); sent != Outcome::Sent)
      return sent;
    if (read.count < wanted) return FileEnded(file);
  }
  return Outcome::Sent;
}

// One send per block.
FileSender::Outcome FileSender::SendBlocks(OpenFile& file, const char* data, std::size_t count) {
  const std::size_t blockSize = connection_.SendBlockSize();
  for (std::size_t offset = 0; offset < count; offset += blockSize) {
    const std::size_t block = std::min(blockSize, count - offset);
    if (const Outcome sent = Judge(connection_.SendBytes(data + offset, block));
        sent != Outcome::Sent)
      return sent;
    Moved(file, block);
  }
  return Outcome::Sent;
}

FileSender::Outcome FileSender::SendLine(std::string_view text) {
  return Judge(connection_.SendTextLine(text));
}

// A header the server did not get whole would make it read the content as lines, and a
// block cut short would shift the rest: a failed send aborts the connection.
FileSender::Outcome FileSender::Judge(const SendResult& result) {
  switch (result.outcome) {
    case SendOutcome::Sent:
      return Outcome::Sent;
    case SendOutcome::Cancelled:
      return Outcome::Cancelled;
    case SendOutcome::Failed:
      break;
  }
  return Fail(result.failure.InContext("Send failed"));
}

FileSender::Outcome FileSender::FileEnded(const OpenFile& file) {
  return Fail(Status::Refused("File ended after " + std::to_string(file.position) + " of " +
                              std::to_string(file.size) + " bytes"));
}

FileSender::Outcome FileSender::Fail(const Status& why) {
  reports_.Display(client_log::NoteOpening + why.Message());
  AbortConnection();
  return Outcome::Failed;
}

// The gauge moves at the positions where its value changes, which it shows block by block;
// the reports between them are for the transfer's details, which need no more than a few.
void FileSender::Moved(OpenFile& file, std::size_t bytes) {
  file.position += std::int64_t(bytes);
  if (file.position < nextReport_) return;
  reports_.Progress(file.position, file.size);
  const std::int64_t change =
      file.position < file.size ? NextGaugeChange(file.position, file.size) : file.size + 1;
  nextReport_ = std::min({change, file.position + std::int64_t(FileReadSize), file.size});
}

void FileSender::AbortConnection() {
  reports_.Display(AbortLine);
  connection_.Close();
}
