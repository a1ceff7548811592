#pragma once
// Reports that record every call a core makes, for the tests of both cores and the session
// fuzzer alike: the Server's sessions complete StoredFiles, the Client's sender thread its
// jobs' Ends, and its senders complete nothing. It needs neither GoogleTest nor Qt, so that
// the fuzzer's own build takes it as it is. Every method may be called from any thread.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/core/mutex.h"
#include "common/core/reports.h"
#include "tests/support/hang_guard.h"
#include "tests/support/messages.h"

using ProgressCall = std::pair<std::int64_t, std::int64_t>;
using ProgressCalls = std::vector<ProgressCall>;

template <typename Completion>
class RecordingReports final : public CompletionReports<Completion> {
public:
  using Match = std::function<bool(const Completion& completion)>;

  void Display(std::string_view text) override {
    Record([&] {
      lines_.emplace_back(text);
      if (lineHook_ && text == hookLine_) lineHook_();
    });
  }
  // Recorded as the start and the log's mark of a cut line: "[+N bytes not shown]".
  void DisplayCut(std::string_view start, std::uint64_t notGiven) override {
    Display(std::string(start) + "[+" + std::to_string(notGiven) + " bytes not shown]");
  }
  // Recorded as the name, and as the gauge's reset (0, 0) among the progress calls.
  void BeginTransfer(std::string_view name, std::int64_t) override {
    Record([&] {
      begun_.emplace_back(name);
      progress_.emplace_back(0, 0);
    });
  }
  void Progress(std::int64_t position, std::int64_t size) override {
    std::function<void()> hook;
    Record([&] {
      progress_.emplace_back(position, size);
      hook = std::exchange(progressHook_, nullptr);
    });
    if (hook) hook();
  }
  void Completed(const Completion& completion) override {
    Record([&] { completions_.push_back(completion); });
  }

  [[nodiscard]] Lines Displayed() const { return Read(lines_); }
  // The names of the transfers begun, in order.
  [[nodiscard]] Lines Begun() const { return Read(begun_); }
  [[nodiscard]] ProgressCalls ProgressReports() const { return Read(progress_); }
  [[nodiscard]] std::vector<Completion> Completions() const { return Read(completions_); }
  // Forgets what was recorded, and the action waiting for the next Progress.
  void Clear() {
    Record([&] {
      lines_.clear();
      begun_.clear();
      progress_.clear();
      completions_.clear();
      progressHook_ = nullptr;
    });
  }

  // Wait (at most HangLimit) until the line was displayed, the call made or a completion
  // that matches came. A wait in vain writes what was displayed to standard error, which
  // tells what the core did instead.
  [[nodiscard]] bool WaitForLine(const std::string& line) {
    return WaitUntil([&] { return std::find(lines_.begin(), lines_.end(), line) != lines_.end(); });
  }
  [[nodiscard]] bool WaitForProgress(ProgressCall call) {
    return WaitUntil(
        [&] { return std::find(progress_.begin(), progress_.end(), call) != progress_.end(); });
  }
  // Until some Progress call reached `position`.
  [[nodiscard]] bool WaitForPosition(std::int64_t position) {
    return WaitUntil([&] { return !progress_.empty() && progress_.back().first >= position; });
  }
  // The first completion that matches; nothing after a wait in vain.
  [[nodiscard]] std::optional<Completion> WaitForCompletion(const Match& match) {
    std::optional<Completion> found;
    (void)WaitUntil([&] {
      const auto first = std::find_if(completions_.begin(), completions_.end(), match);
      if (first != completions_.end()) found = *first;
      return found.has_value();
    });
    return found;
  }

  // Runs `action` on the core's thread inside the Display call of `line`, to see the state
  // the core is in at the moment it logs the line.
  void WhenDisplayed(std::string line, std::function<void()> action) {
    Record([&] {
      hookLine_ = std::move(line);
      lineHook_ = std::move(action);
    });
  }
  // Runs `action` once, on the core's thread, at the next Progress call, once it is recorded.
  void AtNextProgress(std::function<void()> action) {
    Record([&] { progressHook_ = std::move(action); });
  }

private:
  template <typename Change>
  void Record(const Change& change) {
    {
      const MutexLock lock(mutex_);
      change();
    }
    changed_.NotifyAll();
  }
  template <typename T>
  [[nodiscard]] T Read(const T& recorded) const {
    const MutexLock lock(mutex_);
    return recorded;
  }
  [[nodiscard]] bool WaitUntil(const std::function<bool()>& done) {
    const auto giveUp = std::chrono::steady_clock::now() + HangLimit;
    const MutexLock lock(mutex_);
    while (!done()) {
      const auto left = giveUp - std::chrono::steady_clock::now();
      if (left <= decltype(left)::zero()) {
        std::cerr << "waited in vain; the core displayed:\n";
        for (const std::string& line : lines_) std::cerr << "  \"" << line << "\"\n";
        return false;
      }
      (void)changed_.WaitFor(mutex_, left);
    }
    return true;
  }

  mutable Mutex mutex_;
  CondVar changed_;
  Lines lines_ GUARDED_BY(mutex_);
  Lines begun_ GUARDED_BY(mutex_);
  ProgressCalls progress_ GUARDED_BY(mutex_);
  std::vector<Completion> completions_ GUARDED_BY(mutex_);
  std::string hookLine_ GUARDED_BY(mutex_);
  std::function<void()> lineHook_ GUARDED_BY(mutex_);
  std::function<void()> progressHook_ GUARDED_BY(mutex_);
};
