#pragma once
// A SessionSink that records every call a session makes, for the session tests and the
// session fuzzer alike: it needs neither GoogleTest nor Qt, so that the fuzzer's own build
// links it as it is. Every method may be called from any thread.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/core/session.h"
#include "tests/support/messages.h"

using ProgressCall = std::pair<std::int64_t, std::int64_t>;
using ProgressCalls = std::vector<ProgressCall>;

class RecordingSessionSink final : public SessionSink {
public:
  void Display(std::string_view text) override;
  // Recorded as the start and the log's mark of a cut line: "[+N bytes not shown]".
  void DisplayCut(std::string_view start, std::uint64_t notGiven) override;
  // Recorded as the name, and as the gauge's reset (0, 0) among the progress calls.
  void BeginTransfer(const std::string& name, std::int64_t size) override;
  void Progress(std::int64_t position, std::int64_t size) override;
  // Recorded as the path, folder and name together.
  void FileReceived(const std::string& folder, const std::string& name) override;

  [[nodiscard]] Lines Displayed() const;
  // The names of the files whose content was announced, in order.
  [[nodiscard]] Lines Receiving() const;
  // The paths of the files reported complete, in order.
  [[nodiscard]] Lines Received() const;
  [[nodiscard]] ProgressCalls ProgressReports() const;
  // Wait (at most HangLimit) until the line was displayed or the call made. A wait in vain
  // writes what the session displayed to standard error, which tells what it did instead.
  [[nodiscard]] bool WaitForLine(const std::string& line);
  [[nodiscard]] bool WaitForProgress(ProgressCall call);
  // Until some Progress call reached `position`.
  [[nodiscard]] bool WaitForPosition(std::int64_t position);
  // Runs `action` on the session's thread inside the Display call of `line`, to see the
  // state the session is in at the moment it logs the line.
  void WhenDisplayed(std::string line, std::function<void()> action);

private:
  [[nodiscard]] bool WaitUntil(const std::function<bool()>& done);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  Lines lines_;
  ProgressCalls progress_;
  Lines receiving_;
  Lines received_;
  std::string hookLine_;
  std::function<void()> hook_;
};
