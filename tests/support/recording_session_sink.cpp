/*
 * Stores what a session reports under one mutex and lets a test wait for it. Display, Progress and
 * BeginTransfer record first and then notify changed_, upon which WaitUntil tests its condition
 * again; FileReceived wakes no one. The getters return copies, so a test can look at them while
 * the session goes on recording.
 */
#include "tests/support/recording_session_sink.h"

#include <algorithm>
#include <iostream>

#include "tests/support/hang_guard.h"

void RecordingSessionSink::Display(std::string_view text) {
  {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(text);
    // Runs with mutex_ held, each time the line comes: the action must not call this object, as
    // the mutex is not recursive, and a waiter sees the line only after it returns.
    if (hook_ && text == hookLine_) hook_();
  }
  changed_.notify_all();
}

void RecordingSessionSink::DisplayCut(std::string_view start, std::uint64_t notGiven) {
  Display(std::string(start) + "[+" + std::to_string(notGiven) + " bytes not shown]");
}

void RecordingSessionSink::Progress(std::int64_t position, std::int64_t size) {
  {
    std::lock_guard lock(mutex_);
    progress_.emplace_back(position, size);
  }
  changed_.notify_all();
}

void RecordingSessionSink::BeginTransfer(const std::string& name, std::int64_t) {
  {
    std::lock_guard lock(mutex_);
    receiving_.push_back(name);
    progress_.emplace_back(0, 0);
  }
  changed_.notify_all();
}

void RecordingSessionSink::FileReceived(const std::string& folder, const std::string& name) {
  std::lock_guard lock(mutex_);
  // No separator is put in, so the folder has to end with its own: "docs/" and "a.txt" give
  // "docs/a.txt".
  received_.push_back(folder + name);
}

Lines RecordingSessionSink::Displayed() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

Lines RecordingSessionSink::Receiving() const {
  std::lock_guard lock(mutex_);
  return receiving_;
}

Lines RecordingSessionSink::Received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

ProgressCalls RecordingSessionSink::ProgressReports() const {
  std::lock_guard lock(mutex_);
  return progress_;
}

bool RecordingSessionSink::WaitForLine(const std::string& line) {
  // Searches everything recorded so far, so a line displayed before the wait began counts at once.
  return WaitUntil([&] { return std::find(lines_.begin(), lines_.end(), line) != lines_.end(); });
}

bool RecordingSessionSink::WaitForProgress(ProgressCall call) {
  return WaitUntil(
      [&] { return std::find(progress_.begin(), progress_.end(), call) != progress_.end(); });
}

bool RecordingSessionSink::WaitForPosition(std::int64_t position) {
  // Looks at the last entry alone: the (0, 0) of a new BeginTransfer hides how far the file before
  // it came.
  return WaitUntil([&] { return !progress_.empty() && progress_.back().first >= position; });
}

void RecordingSessionSink::WhenDisplayed(std::string line, std::function<void()> action) {
  std::lock_guard lock(mutex_);
  hookLine_ = std::move(line);
  hook_ = std::move(action);
}

bool RecordingSessionSink::WaitUntil(const std::function<bool()>& done) {
  std::unique_lock lock(mutex_);
  if (changed_.wait_for(lock, HangLimit, done)) return true;
  std::cerr << "waited in vain; the session logged:\n";
  for (const std::string& line : lines_) std::cerr << "  \"" << line << "\"\n";
  return false;
}
