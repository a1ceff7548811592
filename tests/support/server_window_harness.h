#pragma once
// The real Server window in a fresh working directory of its own, driven through its controls
// as a user drives it: what every test of the whole window needs to open and start it, find
// its controls, and read and wait on its log. While the harness lives, an error box is
// recorded instead of shown, and the window's request to end the program is counted instead
// of ending it. The window's thread only.
#include <gtest/gtest.h>

#include <QAction>
#include <QLineEdit>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "common/ui/activity_log.h"
#include "common/ui/gauge_widget.h"
#include "server/server_window.h"
#include "tests/support/error_box_recorder.h"
#include "tests/support/loopback.h"
#include "tests/support/messages.h"
#include "tests/support/temp_dir.h"
#include "tests/support/window_probe.h"

class ServerWindowHarness {
public:
  // Makes the working directory and moves into it; no window yet.
  ServerWindowHarness();
  // The window goes first, and its sessions with it, while the working directory is there.
  ~ServerWindowHarness();
  ServerWindowHarness(const ServerWindowHarness&) = delete;
  ServerWindowHarness& operator=(const ServerWindowHarness&) = delete;

  // A new window, shown (which makes downloads/); an earlier one is released first.
  ServerWindow& Open();
  // Releases the window, which ends its sessions.
  void Release();
  // The open window; throws when there is none.
  [[nodiscard]] ServerWindow& Form() const;

  [[nodiscard]] const std::filesystem::path& Root() const { return root_.Path(); }
  [[nodiscard]] std::filesystem::path Downloads() const { return Root() / "downloads"; }

  // The window's control of that object name; throws when it has none.
  template <class Control>
  [[nodiscard]] Control& Find(const char* name) const {
    return ControlOf<Control>(Form(), name);
  }
  [[nodiscard]] QLineEdit& PortBox() const;
  [[nodiscard]] QAction& StartStopButton() const;
  [[nodiscard]] GaugeWidget& Gauge() const;
  [[nodiscard]] ActivityLog& LogBox() const;

  // Presses the start/stop button, as a click does.
  void ClickStartStop();
  // Types the port text and presses start; the port bound, 0 when the start failed.
  std::uint16_t StartOn(const std::string& portText);

  // The log's lines without their "[time] " stamps.
  [[nodiscard]] Lines Log() const;
  [[nodiscard]] Lines LogFrom(std::size_t first) const;
  [[nodiscard]] std::size_t LogSize() const { return Log().size(); }
  // How often the line stands in the log from the line of index `from` on.
  [[nodiscard]] std::size_t Count(std::string_view line, std::size_t from = 0) const;
  // The whole log as a user reads it, stamps and marks included.
  [[nodiscard]] std::string LogText() const;

  // Each processes events until it holds. A failure shows the whole log, which tells what the
  // sessions did instead.
  [[nodiscard]] testing::AssertionResult WaitForLine(std::string_view line, std::size_t from = 0,
                                                     std::size_t times = 1) const;
  // Until a line from `from` on starts with `start`.
  [[nodiscard]] testing::AssertionResult WaitForLineStarting(const std::string& start,
                                                             std::size_t from = 0) const;
  // Until exactly count sessions run, with every line they logged delivered.
  [[nodiscard]] testing::AssertionResult WaitForSessions(std::size_t count) const;
  [[nodiscard]] testing::AssertionResult WaitForGauge(std::int64_t value) const;

  // A peer connected to `port` (or to the port the window listens on), once the window has
  // logged the session's start; when it does not, a failure is recorded and the peer is
  // returned all the same.
  [[nodiscard]] RawPeer Accepted(std::uint16_t port) const;
  [[nodiscard]] RawPeer Accepted() const;

  // What the error boxes would have shown, in order, since the last Forget.
  [[nodiscard]] const Lines& ErrorBoxes() const { return boxes_; }
  // How often a window asked to end the program, since the last Forget.
  [[nodiscard]] int Terminations() const { return terminations_; }
  void ForgetErrorBoxesAndTerminations();

private:
  TempDir root_;
  ScopedWorkingDir workingDir_;
  Lines boxes_;
  ErrorBoxRecorder recorder_{boxes_};
  int terminations_ = 0;
  std::unique_ptr<ServerWindow> form_;
};
