#pragma once
// The sending of one file as a file message: the header lines, then the content in blocks
// of BlockSize, with the log's block and the gauge told through SendEvents. Between blocks
// events.betweenBlocks runs, and while a block waits for room events.whileSending: there the
// window handles its events. Qt-free; the thread that owns the connection only.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "client/core/send_events.h"
#include "common/core/connection.h"
#include "common/core/status.h"
#include "common/core/unique_fd.h"

class FileSender {
public:
  // The file is read in pieces this large and sent from them in blocks of BlockSize, so
  // that the disk is not asked for every block.
  static constexpr std::size_t FileReadSize = 256 * 1024;

  FileSender(TcpConnection& connection, SendEvents events);

  // Sends the file at path and returns when the transfer has ended in any way. Does nothing
  // when the connection is not Connected or no file is at path (nothing, or a folder). A
  // path to anything else that is no regular file (a FIFO, a device, a socket) is logged
  // and not sent; the open never waits on it. Raises SystemError when the file cannot be
  // opened; nothing has been sent then. Every other failure is logged: a file that cannot
  // be read or ends early, or a failed send, aborts the connection; a connection closed or
  // reopened in either ends the transfer.
  void Send(const std::string& path);

private:
  // The file being sent, open for reading, with the bytes of it already on the wire.
  struct OpenFile {
    UniqueFd fd;
    std::int64_t size = 0;
    std::int64_t position = 0;
  };

  // A regular file open for blocking reads; else why not: ENOENT, ENOTDIR or EISDIR where
  // no file is, a refusal with its log line for anything else, or the failed call.
  [[nodiscard]] static StatusOr<OpenFile> OpenForSending(const std::string& path);
  void Refuse(const Status& status);
  void Transfer(OpenFile& file, const std::string& name);
  [[nodiscard]] bool SendHeader(const OpenFile& file, const std::string& name);
  [[nodiscard]] bool SendContent(OpenFile& file);
  [[nodiscard]] bool SendBlocks(OpenFile& file, const char* data, std::size_t count);
  [[nodiscard]] bool SendLine(std::string_view text);
  [[nodiscard]] bool SendBlock(const char* data, std::size_t count);
  // True for a send that took its bytes, false for one that was cancelled; raises for a
  // failed one.
  [[nodiscard]] bool Sent(ssize_t result) const;
  // The connection the transfer began on was closed, or another one opened since.
  [[nodiscard]] bool Cancelled() const;
  void AbortConnection();

  TcpConnection& connection_;
  SendEvents events_;
  std::uint64_t socket_ = 0;
};
