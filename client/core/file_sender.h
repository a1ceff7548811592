#pragma once
// The sending of one file as a file message: the header lines, then the content in blocks
// of the connection's SendBlockSize (the format's 4 KiB, or one TLS record), each moved from
// the file to the socket by the system where the file and the connection allow it, with the
// log's block and the gauge told through Reports. Qt-free; the thread that owns
// the connection only.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/core/reports.h"
#include "common/core/status.h"
#include "common/core/tcp_connection.h"
#include "common/core/unique_fd.h"

class FileSender {
public:
  // Where the system cannot move a file's bytes itself, they are read in pieces this large
  // and sent from them in blocks; the gauge hears of the transfer at least this often.
  static constexpr std::size_t FileReadSize = 256 * 1024;

  // Both must outlive the sender.
  FileSender(TcpConnection& connection, Reports& reports);

  // Sends the file at path and returns when the transfer has ended in any way. Does nothing
  // when the connection is not Connected or no file is at path (nothing, or a folder). A
  // path to anything else that is no regular file (a FIFO, a device, a socket) is logged
  // and not sent; the open never waits on it. A file that cannot be opened is the failure
  // returned; nothing has been sent then. Every other failure is logged: a file that cannot
  // be read or ends early, or a failed send, aborts the connection, which is closed on return;
  // a send that Interrupt() ended ends the transfer with a line that says so.
  [[nodiscard]] Status Send(const std::string& path);

private:
  // The file being sent, open for reading, with the bytes of it already on the wire.
  struct OpenFile {
    UniqueFd fd;
    std::int64_t size = 0;
    std::int64_t position = 0;
  };
  // How the content went.
  enum class Outcome { Sent, Cancelled, Failed };

  // A regular file open for blocking reads; else why not: IsNotFound where no file is, a
  // refusal with its log line for anything else, or the failed call.
  [[nodiscard]] static StatusOr<OpenFile> OpenForSending(const std::string& path);
  [[nodiscard]] Status Refuse(const Status& status);
  void Transfer(OpenFile& file, const std::string& name);
  [[nodiscard]] Outcome SendHeader(const OpenFile& file, const std::string& name);
  [[nodiscard]] Outcome SendContent(OpenFile& file);
  [[nodiscard]] Outcome SendStraightFromFile(OpenFile& file);
  [[nodiscard]] Outcome SendThroughBuffer(OpenFile& file);
  [[nodiscard]] Outcome SendBlocks(OpenFile& file, const char* data, std::size_t count);
  [[nodiscard]] Outcome SendLine(std::string_view text);
  // Sent for a send that took its bytes, Cancelled for one that Interrupt() ended; a failed
  // one is logged.
  [[nodiscard]] Outcome Judge(const SendResult& result);
  // A short read of the file: logged, Failed.
  [[nodiscard]] Outcome FileEnded(const OpenFile& file);
  [[nodiscard]] Outcome Fail(const Status& why);
  // Tells the gauge of the position where it can change, and every FileReadSize bytes.
  void Moved(OpenFile& file, std::size_t bytes);
  void AbortConnection();

  TcpConnection& connection_;
  Reports& reports_;
  std::int64_t nextReport_ = 0;
};
