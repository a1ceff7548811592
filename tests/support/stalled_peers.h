#pragma once
// Peers on 127.0.0.1 that leave a client waiting, for tests of what the client does while
// it waits: one that takes connections and never reads, and one that never answers a
// connect.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/core/unique_fd.h"

// A listener whose connections have receive buffers of a few KiB. It never accepts them,
// and nothing reads them, so a sender's socket is full after some tens of KiB and its sends
// wait from then on, until the listener goes.
class SilentListener {
public:
  SilentListener();
  [[nodiscard]] std::string PortText() const { return std::to_string(port_); }

private:
  UniqueFd socket_;
  std::uint16_t port_ = 0;
};

// A listener whose queue of connections waiting to be accepted is full and stays full: the
// system drops the SYN of every further connect, which therefore gets no answer at all.
class FullBacklogListener {
public:
  FullBacklogListener();
  // One that takes connections until Fill() is called, for a test that connects first.
  struct NotYetFull {};
  explicit FullBacklogListener(NotYetFull);
  [[nodiscard]] std::string PortText() const { return std::to_string(port_); }
  // The next connection in the queue; invalid when none comes within a few seconds.
  [[nodiscard]] UniqueFd Accept();
  // Fills the queue; from then on every connect goes unanswered.
  void Fill();
  // Waits (at most HangLimit) until a connect other than Fill's own waits for its answer, as
  // the system's table of connections shows it; false when none came.
  [[nodiscard]] bool WaitForUnansweredConnect() const;

private:
  [[nodiscard]] std::size_t UnansweredConnects() const;

  UniqueFd socket_;
  std::uint16_t port_ = 0;
  std::vector<UniqueFd> queued_;
  std::size_t unansweredOfFill_ = 0;
};
