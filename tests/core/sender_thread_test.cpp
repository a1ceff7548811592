// The Client's sender thread without a window: what it logs for each job, in which order,
// and how a disconnect from the posting thread ends what runs.
#include "client/core/sender_thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>

#include "tests/support/hang_guard.h"
#include "tests/support/loopback.h"
#include "tests/support/messages.h"
#include "tests/support/recording_reports.h"
#include "tests/support/stalled_peers.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using Reports = RecordingReports<SenderThread::End>;

SenderThread::Connection Opened(const StatusOr<SenderThread::Connection>& connection) {
  EXPECT_TRUE(connection.IsOk()) << connection.GetStatus().Message();
  return connection.IsOk() ? connection.Value() : 0;
}

SenderThread::ConnectJob ConnectTo(const std::string& port,
                                   std::chrono::milliseconds limit = HangLimit) {
  return {"127.0.0.1", port, std::uint16_t(std::stoi(port)), limit, std::nullopt};
}

// The End of the job of that kind on the connection; throws when none came, which fails the
// test that waited for it.
template <typename Job>
SenderThread::End EndOf(Reports& reports, SenderThread::Connection connection) {
  std::optional<SenderThread::End> end =
      reports.WaitForCompletion([connection](const SenderThread::End& end) {
        return end.connection == connection && std::holds_alternative<Job>(end.job);
      });
  if (!end)
    throw std::runtime_error("no end of the job on connection " + std::to_string(connection));
  return std::move(*end);
}

TEST(SenderThreadTest, ConnectsSendsAndDisconnectsInTheOrderPosted) {
  LoopbackServer server;
  Reports reports;
  SenderThread sender(reports);
  const std::string endpoint = "'127.0.0.1:" + server.PortText() + "'";
  const SenderThread::Connection connection = Opened(sender.Connect(ConnectTo(server.PortText())));
  const SenderThread::End connected = EndOf<SenderThread::ConnectJob>(reports, connection);
  EXPECT_TRUE(connected.Connected());
  EXPECT_GE(connected.socket.value_or(-1), 0);
  EXPECT_TRUE(connected.status.IsOk()) << connected.status.Message();
  UniqueFd peer = server.Accept();
  ASSERT_TRUE(peer.Valid());
  auto received = std::async(std::launch::async, [&] { return ReadAll(peer.Get()); });
  sender.SendLine("hello");
  (void)EndOf<SenderThread::LineJob>(reports, connection);
  sender.Disconnect();
  const SenderThread::End released = EndOf<SenderThread::ReleaseJob>(reports, connection);
  EXPECT_FALSE(released.Connected());
  EXPECT_EQ(received.get(), LineMessage("hello"));
  EXPECT_EQ(
      reports.Displayed(),
      Lines({"Connected to " + endpoint, OpenBlock, "| Send string 'hello'", "| Send bytes: '7'",
             "| Send length: 5", CloseBlock, "Disconnected from " + endpoint}));
}

// The disconnect line is logged once, at the disconnect, and the transfer that it ended
// says so after it.
TEST(SenderThreadTest, DisconnectEndsATransferAndLogsItsLineOnceBeforeTheTransfersEnd) {
  SilentListener silent;
  TempDir dir;
  const std::string path = dir.MakeFile("held.bin", std::string(16 * 1024 * 1024, 'x'));
  Reports reports;
  SenderThread sender(reports);
  const SenderThread::Connection connection = Opened(sender.Connect(ConnectTo(silent.PortText())));
  ASSERT_TRUE(EndOf<SenderThread::ConnectJob>(reports, connection).Connected());
  sender.SendFiles({{path, path}}, "not connected");
  // The content goes from here on, and soon waits for room that the peer never makes.
  ASSERT_TRUE(reports.WaitForLine("| Sending..."));
  sender.Disconnect();
  const Lines atOnce = reports.Displayed();
  const SenderThread::End transfer = EndOf<SenderThread::FilesJob>(reports, connection);
  EXPECT_TRUE(transfer.status.IsOk()) << transfer.status.Message();
  EXPECT_FALSE(EndOf<SenderThread::ReleaseJob>(reports, connection).Connected());
  const std::string disconnected = "Disconnected from '127.0.0.1:" + silent.PortText() + "'";
  // In the log when the press returns; the transfer's end may follow it by then already.
  EXPECT_NE(std::find(atOnce.begin(), atOnce.end(), disconnected), atOnce.end());
  const Lines log = reports.Displayed();
  EXPECT_EQ(Lines(log.end() - 2, log.end()),
            Lines({disconnected, "# Transfer cancelled: disconnected"}));
  EXPECT_EQ(std::count(log.begin(), log.end(), disconnected), 1);
}

// A connect that a disconnect took back while it waited for an answer logs nothing at all.
TEST(SenderThreadTest, DisconnectTakesBackAConnectThatWaitsSilently) {
  FullBacklogListener full;
  Reports reports;
  SenderThread sender(reports);
  const SenderThread::Connection attempt = Opened(sender.Connect(ConnectTo(full.PortText())));
  ASSERT_TRUE(full.WaitForUnansweredConnect());
  const auto pressed = std::chrono::steady_clock::now();
  sender.Disconnect();
  (void)EndOf<SenderThread::ReleaseJob>(reports, attempt);
  const SenderThread::End takenBack = EndOf<SenderThread::ConnectJob>(reports, attempt);
  EXPECT_LT(std::chrono::steady_clock::now() - pressed, 1s);
  EXPECT_TRUE(takenBack.status.IsOk()) << takenBack.status.Message();
  EXPECT_FALSE(takenBack.Connected());
  EXPECT_EQ(reports.Displayed(), Lines());
}

// What the user reads of a connect that failed is worked out with the End, as typed.
TEST(SenderThreadTest, FailedConnectIsTheEndsStatus) {
  RefusingPort refusing;
  Reports reports;
  SenderThread sender(reports);
  const SenderThread::Connection connection =
      Opened(sender.Connect(ConnectTo(refusing.PortText(), 1s)));
  const SenderThread::End end = EndOf<SenderThread::ConnectJob>(reports, connection);
  EXPECT_FALSE(end.Connected());
  EXPECT_EQ(end.status.Message(),
            "No server at 127.0.0.1:" + refusing.PortText() + ": connection refused");
  EXPECT_EQ(reports.Displayed(), Lines());
}

}  // namespace
