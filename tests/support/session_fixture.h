#pragma once
// What the session tests share: a sink that records every call, one session running on
// its own thread over a real loopback connection, the bytes of the messages a client sends
// and the log lines a session makes of them, and a look at what a session left on disk.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "server/core/file_registry.h"
#include "server/core/session.h"
#include "tests/support/directory_listing.h"
#include "tests/support/hang_guard.h"
#include "tests/support/loopback.h"
#include "tests/support/messages.h"
#include "tests/support/process_probe.h"
#include "tests/support/temp_dir.h"

using ProgressCall = std::pair<std::int64_t, std::int64_t>;
using ProgressCalls = std::vector<ProgressCall>;

// Records each Display call as one entry and each Progress call, from any thread.
class RecordingSink final : public SessionSink {
public:
  void Display(std::string_view text) override;
  // Recorded as the start and the log's mark of a cut line: "[+N bytes not shown]".
  void DisplayCut(std::string_view start, std::uint64_t notGiven) override;
  void Progress(std::int64_t position, std::int64_t size) override;
  void FileReceiving(const std::string& name) override;
  void FileReceived(const std::string& path) override;

  [[nodiscard]] Lines Displayed() const;
  // The names of the files whose content was announced, in order.
  [[nodiscard]] Lines Receiving() const;
  // The paths of the files reported complete, in order.
  [[nodiscard]] Lines Received() const;
  [[nodiscard]] ProgressCalls ProgressReports() const;
  // Wait (at most HangLimit) until the line was displayed or the call made.
  [[nodiscard]] bool WaitForLine(const std::string& line);
  [[nodiscard]] bool WaitForProgress(ProgressCall call);
  // Until some Progress call reached `position`.
  [[nodiscard]] bool WaitForPosition(std::int64_t position);
  // Runs `action` on the session's thread inside the Display call of `line`, to see the
  // state the session is in at the moment it logs the line.
  void WhenDisplayed(std::string line, std::function<void()> action);

private:
  bool WaitUntil(const std::function<bool()>& done);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  Lines lines_;
  ProgressCalls progress_;
  Lines receiving_;
  Lines received_;
  std::string hookLine_;
  std::function<void()> hook_;
};

// One session on the accepted end of a fresh loopback connection, started at construction.
// The test writes as the client through the raw peer socket. All methods: the test's thread.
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
  [[nodiscard]] RecordingSink& Sink() { return sink_; }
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
  RecordingSink sink_;
  std::string escaped_;  // what() of anything the session let out
  std::promise<void> ended_;
  std::future<void> endedFuture_;
  std::thread session_;
  std::thread writer_;
};

// Lowers the size limit for files this process writes, with the signal that would end the
// process ignored, so that writes beyond it fail with EFBIG. Restores both when it goes.
class ScopedFileSizeLimit {
public:
  explicit ScopedFileSizeLimit(rlim_t bytes);
  ~ScopedFileSizeLimit();
  ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
  ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

private:
  rlimit previous_{};
  void (*previousHandler_)(int) = SIG_DFL;
};

// A root directory with downloads/ in it, where the sessions of a test store, and settings
// that point there with a short wait for content so that aborts come quickly.
class SessionTest : public testing::Test {
protected:
  SessionTest();
  [[nodiscard]] std::filesystem::path Downloads() const { return root.Path() / "downloads"; }
  // For each case of a table: downloads/ holding only the files of `files`, opened anew.
  void ResetDownloads(const Listing& files = {});
  // The full path of a file in downloads/ as log lines name it.
  [[nodiscard]] std::string Shown(const std::string& name) const;

  // Opens downloads/ anew as the download directory, as a Server starting there would: after
  // something was mounted on it, say.
  void OpenDownloads();

  TempDir root;
  FileRegistry registry;
  SessionSettings settings;
};

// The directory at `dir` opened as the download directory; none (after a failure) when it
// cannot be.
[[nodiscard]] std::shared_ptr<const DownloadDirectory> OpenedDownloads(
    const std::filesystem::path& dir);

// How many descriptors of this process have the file open.
