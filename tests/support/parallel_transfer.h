#pragma once
// A well-behaved client that sends one file slowly, a few hundred bytes at a time, for as
// long as a case runs, so that the case always meets a session in the middle of a file.
// Its own thread does the trickling.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "tests/support/loopback.h"

class ParallelTransfer {
public:
  static constexpr std::string_view Name = "parallel.bin";

  explicit ParallelTransfer(std::uint16_t serverPort);
  ~ParallelTransfer();
  ParallelTransfer(const ParallelTransfer&) = delete;
  ParallelTransfer& operator=(const ParallelTransfer&) = delete;

  [[nodiscard]] const RawPeer& Peer() const { return peer_; }
  [[nodiscard]] const std::string& Content() const { return content_; }
  // Sends the rest at once and closes; false when any send failed.
  [[nodiscard]] bool Finish();

private:
  void Trickle();

  RawPeer peer_;
  std::string content_;
  std::size_t sent_ = 0;  // the thread's until it is joined
  bool failed_ = false;   // likewise
  std::mutex mutex_;
  std::condition_variable finish_;
  bool finishing_ = false;
  std::thread thread_;
};
