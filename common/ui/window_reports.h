#pragma once
// The one way a core's workers reach a window, the Client's sender thread and the Server's
// sessions alike: lines and the gauge go into the window's reporter (its bounded queue of
// lines, its coalesced gauge values), never into a widget; a completion becomes a call of
// `completed` that runs on the thread that made this object, the window's, after the lines
// reported before it, even when it was reported on the window's thread itself.
//
// Made and destroyed on the window's thread, and only after every worker that reports to it
// has ended; a completion still to run when it goes is dropped with it. Its reports may come
// from any thread, several at once.
#include <functional>
#include <utility>

#include "common/core/reports.h"
#include "common/ui/window_reporter.h"
#include "common/ui/window_thread_calls.h"

template <typename Completion>
class WindowReports final : public CompletionReports<Completion> {
public:
  using CompletedFunction = std::function<void(const Completion& completion)>;

  // The reporter must outlive this object.
  WindowReports(WindowReporter& reporter, CompletedFunction completed)
      : reporter_(reporter), completed_(std::move(completed)) {}
  WindowReports(const WindowReports&) = delete;
  WindowReports& operator=(const WindowReports&) = delete;
  ~WindowReports() = default;

  void Display(std::string_view text) override { reporter_.Display(text); }
  void DisplayCut(std::string_view start, std::uint64_t notGiven) override {
    reporter_.Display(start, notGiven);
  }
  // With several transfers at once the gauge follows whichever reported last, and names the
  // file that began last.
  void BeginTransfer(std::string_view name, std::int64_t size) override {
    reporter_.BeginTransfer(name, size);
  }
  void Progress(std::int64_t position, std::int64_t size) override {
    reporter_.Progress(position, size);
  }
  void Completed(const Completion& completion) override {
    windowCalls_.Post([this, completion] { completed_(completion); });
  }

private:
  WindowReporter& reporter_;
  CompletedFunction completed_;
  WindowThreadCalls windowCalls_;
};
