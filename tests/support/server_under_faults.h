#pragma once
// What the tests of the whole Server program against hostile peers share: the real window,
// started on a port of the system's choice in a fresh working directory; raw peers that
// write whatever they like; a normal transfer that runs beside each case; and looks at what
// the process holds (memory, threads, descriptors) and what lies on disk.
//
// Everything here is for the test's (the window's) thread, unless a class says otherwise.
#include <sys/types.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/core/unique_fd.h"
#include "tests/support/directory_listing.h"
#include "tests/support/error_box_recorder.h"
#include "tests/support/loopback.h"
#include "tests/support/messages.h"
#include "tests/support/process_probe.h"
#include "tests/support/scoped_tmpfs.h"
#include "tests/support/temp_dir.h"
#include "tests/support/window_probe.h"

class ServerWindow;

inline constexpr std::string_view LineCapReached =
    "#Line too long: more than 1048576 bytes without a line end";

// Sends prefix, then fill bytes of one letter, then suffix, from a thread of its own,
// without ever holding the fill in memory. Stops at the first failed send: a server that
// stops reading closes the connection on it. The socket must stay open until Join.
class BackgroundSender {
public:
  BackgroundSender(int fd, std::string prefix, std::size_t fill, std::string suffix);
  ~BackgroundSender();
  BackgroundSender(const BackgroundSender&) = delete;
  BackgroundSender& operator=(const BackgroundSender&) = delete;
  // Waits for the thread; the bytes that were sent.
  std::size_t Join();

private:
  void Run(int fd, std::string prefix, std::size_t fill, std::string suffix);
  std::thread thread_;
  std::size_t sent_ = 0;
};

// A well-behaved client that sends one file slowly, a few hundred bytes at a time, for as
// long as a case runs, so that the case always meets a session in the middle of a file.
// Its own thread does the trickling.
class ParallelTransfer {
public:
  static constexpr std::string_view Name = "parallel.bin";

  explicit ParallelTransfer(std::uint16_t serverPort);
  ~ParallelTransfer();
  ParallelTransfer(const ParallelTransfer&) = delete;
  ParallelTransfer& operator=(const ParallelTransfer&) = delete;

  [[nodiscard]] const RawPeer& Peer() const { return peer_; }
  [[nodiscard]] const std::string& Content() const { return content_; }
  // Sends the rest at once and closes; false when any send failed.
  [[nodiscard]] bool Finish();

private:
  void Trickle();

  RawPeer peer_;
  std::string content_;
  std::size_t sent_ = 0;  // the thread's until it is joined
  bool failed_ = false;   // likewise
  std::mutex mutex_;
  std::condition_variable finish_;
  bool finishing_ = false;
  std::thread thread_;
};

// A child process that sends bytes on a connection the parent made and then waits to be
// killed, as a client program that dies mid-file.
class SenderProcess {
public:
  // Forks; the child sends bytes on socket (the parent's copy is closed) and pauses. The
  // bytes must outlive the child.
  SenderProcess(UniqueFd socket, const std::string& bytes);
  // Kills and reaps a child still there.
  ~SenderProcess();
  SenderProcess(const SenderProcess&) = delete;
  SenderProcess& operator=(const SenderProcess&) = delete;

  // Waits until the child has sent everything; false when it failed or died.
  [[nodiscard]] bool WaitUntilSent();
  // SIGKILL, and reaps it.
  void Kill();

private:
  pid_t pid_ = -1;
  UniqueFd done_;  // reading end of a pipe the child writes one byte to when it has sent
};

// The real Server window, shown and started on port "" in a fresh working directory.
// The log, where each line that a pattern line ending in '*' matches by its start reads as
// that pattern line: what a test compares whole with `pattern` where some lines hold figures
// of the disk it cannot know.
[[nodiscard]] Lines MatchedByStart(Lines log, const Lines& pattern);

class ServerUnderFaults : public ::testing::Test {
protected:
  // How long a peer may send nothing mid-file before the window under test aborts it.
  static constexpr std::chrono::milliseconds StallLimit{1000};

  ServerUnderFaults();
  ~ServerUnderFaults() override;
  void SetUp() override;
  void TearDown() override;

  [[nodiscard]] std::uint16_t Port() const { return port_; }
  [[nodiscard]] ServerWindow& Form() { return *form_; }
  [[nodiscard]] const std::filesystem::path& Root() const { return root_.Path(); }
  [[nodiscard]] std::filesystem::path Downloads() const { return root_.Path() / "downloads"; }
  // Empties downloads/, keeping the directory itself and its staging folder.
  void ClearDownloads();
  // A new window in place of the one under test, started, as a user would restart the
  // Server: it opens downloads/ anew, after something was mounted on it, say.
  void RestartWindow();

  // The log's texts without their "[time] " stamps.
  [[nodiscard]] Lines Log();
  [[nodiscard]] Lines LogFrom(std::size_t first);
  [[nodiscard]] std::size_t LogSize() { return Log().size(); }
  [[nodiscard]] std::size_t Count(std::string_view line, std::size_t from = 0);
  // Failures show the whole log, which tells what the sessions did instead.
  [[nodiscard]] testing::AssertionResult WaitForLine(std::string_view line, std::size_t from = 0,
                                                     std::size_t times = 1);
  // Until exactly count sessions run, with every line they logged delivered.
  [[nodiscard]] testing::AssertionResult WaitForSessions(std::size_t count);
  // Until a line from `from` on starts with `start`.
  [[nodiscard]] testing::AssertionResult WaitForLineStarting(const std::string& start,
                                                             std::size_t from = 0);
  // Until `count` files are being received, in the download directory's staging folder.
  [[nodiscard]] testing::AssertionResult WaitForStaged(std::size_t count);
  // Every line begins with a time stamp, and the text after it with one of the program's
  // own openings: no peer text ever stands as a line of its own.
  [[nodiscard]] testing::AssertionResult LogIsWellFormed();

  // A connected peer whose session has logged its start.
  [[nodiscard]] RawPeer Accepted();

  // Runs `hostile` beside a normal transfer on another connection, then checks that the
  // program came through unharmed: the normal transfer lands byte for byte, a later
  // transfer too, nothing outside downloads/ changed, the log is well formed. Returns the
  // lines logged from the start of `hostile` until its sessions had ended.
  Lines BesideNormalTransfer(const std::function<void()>& hostile);
  // A complete file on a fresh connection lands byte for byte, the window still started.
  void ExpectServes(const std::string& name = "later.bin");

private:
  [[nodiscard]] Listing Outside();
  [[nodiscard]] std::string LogText();

  TempDir root_;
  ScopedWorkingDir workingDir_;
  Lines boxes_;
  ErrorBoxRecorder recorder_{boxes_};
  int terminations_ = 0;
  std::unique_ptr<ServerWindow> form_;
  std::uint16_t port_ = 0;
};
