#pragma once
// The server's handling of one accepted connection: reads line and file messages until the
// peer closes or an error ends it, logs each, stores each file in the download directory.
// Free of any window: it reports through SessionReports.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/core/reports.h"
#include "common/core/wire.h"
#include "server/core/download_directory.h"
#include "server/core/file_registry.h"
#include "server/core/received_file.h"

class TcpConnection;

// A file complete and closed as `name` in `folder` (the download directory's absolute path,
// with its trailing slash): what a session completes, after the file's "received" lines.
struct StoredFile {
  std::string folder;
  std::string name;
  bool operator==(const StoredFile&) const = default;
};

// What a session reports: its lines, and of each file the transfer's begin, once the file is
// made and before its content arrives, with the name it is stored as in the download
// directory. Several sessions report at once, each from its own thread.
using SessionReports = CompletionReports<StoredFile>;

struct SessionSettings {
  // Where files land, opened when the Server starts (the window opens "downloads/"); log
  // lines name a file by the directory's absolute path. None when it could not be opened:
  // every file is refused then.
  std::shared_ptr<const DownloadDirectory> downloads;
  // A marker, name or size line longer than this without LineEnd ends the session: no peer
  // may exhaust memory. The text of a line message may have any length: it is read through,
  // keeping only what the log shows of it.
  std::size_t maxLineLength = 1024 * 1024;
  // Milliseconds of one wait for file content; after a wait that brought nothing, the
  // session looks whether the peer has stalled.
  int contentWait = wire::DataWaitTimeout;
  // A transfer whose peer has sent neither content nor any segment of data for this long is
  // aborted. TCP's retransmission timer doubles with each loss up to 120 s, and over a link
  // that loses a sixth of its packets a sender that was still alive kept a file from growing
  // for over two minutes before it went on to the end. Every retransmission that arrives
  // counts as a segment, so a live sender is silent this long only if two in a row at the
  // longest interval are lost. A peer that vanished is found sooner, by the keep-alive,
  // after 90 s.
  std::chrono::milliseconds stallLimit = std::chrono::seconds(300);
  // The free space a file must fit in, less a reserve, or it is refused before it is made.
  DiskSpaceProbe diskSpace = FileSystemSpace;
};

// Runs the session on `connection` (accepted: Active and Connected) until it ends. Never
// writes to the connection. Bad input throws nothing: every failure is logged through the
// sink. Only a lack of memory (std::bad_alloc, here or in the sink) escapes, and ends the
// session without a line; the listener's worker closes the connection then.
void RunSession(TcpConnection& connection, SessionReports& sink, FileRegistry& files,
                const SessionSettings& settings);
// RunSession in its two parts, for a Server that decides between them whether to serve the
// connection at all (greeting.h): the Accept line that opens every connection's log, and
// then the messages.
void LogAccepted(const TcpConnection& connection, SessionReports& sink);
void ServeSession(TcpConnection& connection, SessionReports& sink, FileRegistry& files,
                  const SessionSettings& settings);
