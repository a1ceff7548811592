#pragma once
// The one way the sessions of the Server's listener reach its window. What they report on
// the worker threads goes into the window's reporter, never into a widget: lines into its
// bounded queue, gauge values coalesced to the newest, the name of a file that begins to
// arrive with the gauge's next reset. A received file becomes a queued call that runs on
// the thread that made this object, the window's, after the file's log lines.
//
// Made and destroyed on the window's thread, and only after every session has ended; its
// SessionSink methods may be called from any thread, several at once.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/ui/window_thread_calls.h"
#include "server/core/session.h"

class WindowReporter;

class SessionReporter final : public SessionSink {
public:
  // Tells the window of a complete file, on the window's thread.
  using ReceivedFunction = std::function<void(const std::string& folder, const std::string& name)>;

  // The reporter must outlive this object.
  SessionReporter(WindowReporter& reporter, ReceivedFunction received);
  SessionReporter(const SessionReporter&) = delete;
  SessionReporter& operator=(const SessionReporter&) = delete;
  ~SessionReporter() = default;

  void Display(std::string_view text) override;
  void DisplayCut(std::string_view start, std::uint64_t notGiven) override;
  // With several files arriving at once the gauge follows whichever session reported last,
  // and names the file that began last.
  void BeginTransfer(const std::string& name, std::int64_t size) override;
  void Progress(std::int64_t position, std::int64_t size) override;
  void FileReceived(const std::string& folder, const std::string& name) override;

private:
  WindowReporter& reporter_;
  ReceivedFunction received_;
  WindowThreadCalls windowCalls_;
};
