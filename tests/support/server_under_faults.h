#pragma once
// What the tests of the whole Server program against hostile peers share: the real window,
// started on a port of the system's choice in a fresh working directory; a normal transfer
// that runs beside each case; and looks at what the log holds and what lies on disk.
//
// Everything here is for the test's (the window's) thread.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "tests/support/directory_listing.h"
#include "tests/support/messages.h"
#include "tests/support/server_window_harness.h"

inline constexpr std::string_view LineCapReached =
    "#Line too long: more than 1048576 bytes without a line end";

// The log, where each line that a pattern line ending in '*' matches by its start reads as
// that pattern line: what a test compares whole with `pattern` where some lines hold figures
// of the disk it cannot know.
[[nodiscard]] Lines MatchedByStart(Lines log, const Lines& pattern);

// The real Server window, shown and started on port "" in a fresh working directory, with a
// short stall limit. No error box may show and the window may not ask to end the program.
class ServerUnderFaults : public ::testing::Test, protected ServerWindowHarness {
protected:
  // How long a peer may send nothing mid-file before the window under test aborts it.
  static constexpr std::chrono::milliseconds StallLimit{1000};

  void SetUp() override;
  void TearDown() override;

  [[nodiscard]] std::uint16_t Port() const { return port_; }
  // Empties downloads/, keeping the directory itself and its staging folder.
  void ClearDownloads();
  // A new window in place of the one under test, started, as a user would restart the
  // Server: it opens downloads/ anew, after something was mounted on it, say.
  void RestartWindow();

  // Until `count` files are being received, in the download directory's staging folder.
  [[nodiscard]] testing::AssertionResult WaitForStaged(std::size_t count);
  // Every line begins with a time stamp, and the text after it with one of the program's
  // own openings: no peer text ever stands as a line of its own.
  [[nodiscard]] testing::AssertionResult LogIsWellFormed();

  // Runs `hostile` beside a normal transfer on another connection, then checks that the
  // program came through unharmed: the normal transfer lands byte for byte, a later
  // transfer too, nothing outside downloads/ changed, the log is well formed. Returns the
  // lines logged from the start of `hostile` until its sessions had ended.
  Lines BesideNormalTransfer(const std::function<void()>& hostile);
  // A complete file on a fresh connection lands byte for byte, the window still started.
  void ExpectServes(const std::string& name = "later.bin");

private:
  [[nodiscard]] Listing Outside();

  std::uint16_t port_ = 0;
};
