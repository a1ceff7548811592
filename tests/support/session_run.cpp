/*
 * Runs one session on its own thread over a loopback pair while the test plays the client through
 * pair_.peer. The thread signals its end through ended_, so Finish can wait with a limit where a
 * plain join could block for good.
 */
#include "tests/support/session_run.h"

#include <gtest/gtest.h>

#include <exception>

#include "common/core/tcp_connection.h"
#include "tests/support/hang_guard.h"

SessionRun::SessionRun(const SessionSettings& settings, FileRegistry& registry)
    : settings_(settings),
      pair_(MakeLoopbackPair()),
      host_(pair_.accepted->RemoteHost()),
      port_(pair_.accepted->RemotePort()),
      endedFuture_(ended_.get_future()) {
  // Started in the body, when every member the thread uses is constructed. The registry is held by
  // reference and must outlive the session.
  session_ = std::thread([this, &registry] {
    try {
      RunSession(*pair_.accepted, sink_, registry, settings_);
    } catch (const std::exception& error) {
      // An exception leaving the thread's function would end the whole process. Finish reads
      // escaped_ only after the join, so it needs no lock.
      escaped_ = error.what();
    }
    ended_.set_value();
  });
}

SessionRun::~SessionRun() {
  if (session_.joinable()) (void)Finish();
  if (writer_.joinable()) {
    // A writer blocked on a session that stopped reading fails once the connection goes.
    pair_.accepted->Close();
    writer_.join();
  }
}

void SessionRun::Send(std::string_view bytes) {
  EXPECT_TRUE(WriteAll(pair_.peer.Get(), bytes)) << "the peer could not send";
}

void SessionRun::SendInBackground(std::string bytes) {
  JoinWriter();
  writer_ =
      std::thread([fd = pair_.peer.Get(), bytes = std::move(bytes)] { (void)WriteAll(fd, bytes); });
}

void SessionRun::ClosePeer() {
  // The writer holds the bare descriptor number; closing it first could let the writer send to
  // another file given the same number.
  JoinWriter();
  pair_.peer.Reset();
}

void SessionRun::ResetPeer() {
  JoinWriter();
  ResetConnection(pair_.peer);
}

void SessionRun::JoinWriter() {
  if (writer_.joinable()) writer_.join();
}

bool SessionRun::Finish() {
  // Nothing is left to wait for, so a call after one that reported a hang returns true.
  if (!session_.joinable()) return true;
  const bool ended = endedFuture_.wait_for(HangLimit) == std::future_status::ready;
  if (!ended) {
    ADD_FAILURE() << "the session did not end; it logged:\n"
                  << testing::PrintToString(sink_.Displayed());
    pair_.accepted->Interrupt();
  }
  session_.join();
  EXPECT_EQ(escaped_, "") << "the session let an exception out";
  return ended;
}
