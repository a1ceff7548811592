#pragma once
// Ends the test program with a message when a step does not finish within its limit: a
// deadlock cannot be failed and moved past, and would hold the whole suite. Any thread.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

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
