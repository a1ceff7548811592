#pragma once
// One session on the accepted end of a fresh loopback connection, started at construction.
// The test writes as the client through the raw peer socket. All methods: the test's thread.
#include <future>
#include <string>
#include <string_view>
#include <thread>

#include "server/core/file_registry.h"
#include "server/core/session.h"
#include "tests/support/loopback.h"
#include "tests/support/recording_reports.h"

class SessionRun {
public:
  SessionRun(const SessionSettings& settings, FileRegistry& registry);
  // Ends a session still running (as a hung one), closes the connection, joins every thread.
  ~SessionRun();
  SessionRun(const SessionRun&) = delete;
  SessionRun& operator=(const SessionRun&) = delete;

  // The peer in quotes as the log shows it: '127.0.0.1:port'.
  [[nodiscard]] std::string Peer() const { return "'" + host_ + ":" + port_ + "'"; }
  [[nodiscard]] const std::string& RemotePort() const { return port_; }
  [[nodiscard]] RecordingReports<StoredFile>& Sink() { return sink_; }
  // The accepted connection; only once Finish() has returned.
  [[nodiscard]] TcpConnection& Connection() { return *pair_.accepted; }

  void Send(std::string_view bytes);
  // For more bytes than the socket buffers hold when the session may stop reading early.
  void SendInBackground(std::string bytes);
  void ClosePeer();
  void ResetPeer();

  // Waits for the session to end; false (after interrupting it) when it hung.
  [[nodiscard]] bool Finish();

private:
  void JoinWriter();

  SessionSettings settings_;
  LoopbackPair pair_;
  std::string host_;
  std::string port_;
  RecordingReports<StoredFile> sink_;
  std::string escaped_;  // what() of anything the session let out
  std::promise<void> ended_;
  std::future<void> endedFuture_;
  std::thread session_;
  std::thread writer_;
};
