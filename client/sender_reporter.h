#pragma once
// The one way the Client's sender thread reaches its window: log lines into the window's
// reporter, gauge values coalesced to the newest, the name of a file that begins to go with
// the gauge's reset, and the end of each step as a queued call that runs on the thread that
// made this object, the window's, after the step's log lines.
//
// Made and destroyed on the window's thread, and only after the sender thread has ended; its
// Reports methods may be called from any thread.
#include <functional>

#include "client/core/sender_thread.h"
#include "common/ui/window_thread_calls.h"

class WindowReporter;

class SenderReporter final : public SenderThread::Reports {
public:
  using EndedFunction = std::function<void(const SenderThread::End& end)>;

  // The reporter must outlive this object.
  SenderReporter(WindowReporter& reporter, EndedFunction ended);
  SenderReporter(const SenderReporter&) = delete;
  SenderReporter& operator=(const SenderReporter&) = delete;
  ~SenderReporter() = default;

  void Display(std::string_view text) override;
  void BeginTransfer(std::string_view name, std::int64_t size) override;
  void Progress(std::int64_t position, std::int64_t size) override;
  void StepEnded(const SenderThread::End& end) override;

private:
  WindowReporter& reporter_;
  EndedFunction ended_;
  WindowThreadCalls windowCalls_;
};
