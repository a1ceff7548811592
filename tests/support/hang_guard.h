#pragma once
// Ends the test program with a message when a step does not finish within its limit: a
// deadlock cannot be failed and moved past, and would hold the whole suite. Any thread.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

// How long a test waits for something that should happen at once before it calls it hung.
// Long enough never to cut a working step short on a loaded machine.
inline constexpr std::chrono::seconds HangLimit{10};

class HangGuard {
public:
  HangGuard(std::chrono::seconds limit, std::string step);
  // The step has finished.
  ~HangGuard();
  HangGuard(const HangGuard&) = delete;
  HangGuard& operator=(const HangGuard&) = delete;

private:
  std::mutex mutex_;
  std::condition_variable finished_;
  bool done_ = false;
  std::thread watcher_;
};
