// The Client's sender thread without a window: what it logs for each step, in which order,
// and how a disconnect from the posting thread ends what runs.
#include "client/core/sender_thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "common/core/mutex.h"
#include "tests/support/hang_guard.h"
#include "tests/support/loopback.h"
#include "tests/support/messages.h"
#include "tests/support/stalled_peers.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

// Every line and step end, in the order they came, from whichever thread.
class RecordingReports final : public SenderThread::Reports {
public:
  void Display(std::string_view text) override {
    const MutexLock lock(mutex_);
    lines_.emplace_back(text);
  }
  void BeginTransfer(std::string_view, std::int64_t) override {}
  void Progress(std::int64_t, std::int64_t) override {}
  void StepEnded(const SenderThread::End& end) override {
    const MutexLock lock(mutex_);
    ends_.push_back(end);
    ended_.NotifyAll();
  }

  // Waits until the step numbered `number` has ended; its end.
  SenderThread::End WaitFor(std::uint64_t number) {
    const MutexLock lock(mutex_);
    const auto giveUp = std::chrono::steady_clock::now() + HangLimit;
    for (;;) {
      for (const SenderThread::End& end : ends_)
        if (end.number == number) return end;
      if (std::chrono::steady_clock::now() > giveUp) {
        ADD_FAILURE() << "step " << number << " did not end";
        return {};
      }
      (void)ended_.WaitFor(mutex_, 10ms);
    }
  }
  Lines Log() {
    const MutexLock lock(mutex_);
    return lines_;
  }

private:
  Mutex mutex_;
  CondVar ended_;
  Lines lines_ GUARDED_BY(mutex_);
  std::vector<SenderThread::End> ends_ GUARDED_BY(mutex_);
};

std::uint64_t Number(const StatusOr<std::uint64_t>& step) {
  EXPECT_TRUE(step.IsOk()) << step.GetStatus().Message();
  return step.IsOk() ? step.Value() : 0;
}

TEST(SenderThreadTest, ConnectsSendsAndDisconnectsInTheOrderPosted) {
  LoopbackServer server;
  RecordingReports reports;
  SenderThread sender(reports);
  const std::string endpoint = "'127.0.0.1:" + server.PortText() + "'";
  const SenderThread::End connected =
      reports.WaitFor(Number(sender.Connect("127.0.0.1", server.PortText(), HangLimit)));
  EXPECT_TRUE(connected.connected);
  EXPECT_GE(connected.descriptor, 0);
  ASSERT_TRUE(connected.connect);
  EXPECT_EQ(connected.connect->outcome, ConnectOutcome::Connected);
  UniqueFd peer = server.Accept();
  ASSERT_TRUE(peer.Valid());
  auto received = std::async(std::launch::async, [&] { return ReadAll(peer.Get()); });
  (void)reports.WaitFor(Number(sender.SendLine("hello")));
  const SenderThread::End released = reports.WaitFor(Number(sender.Disconnect()));
  EXPECT_FALSE(released.connected);
  EXPECT_EQ(released.descriptor, -1);
  EXPECT_EQ(received.get(), LineMessage("hello"));
  EXPECT_EQ(reports.Log(), Lines({"Connected to " + endpoint, OpenBlock, "| Send string 'hello'",
                                  "| Send bytes: '7'", "| Send length: 5", CloseBlock,
                                  "Disconnected from " + endpoint}));
}

// The disconnect line is logged once, at the disconnect, and the transfer that it ended
// says so after it; a connect that it took back logs nothing at all.
TEST(SenderThreadTest, DisconnectEndsWhatRunsAndLogsOnce) {
  SilentListener silent;
  TempDir dir;
  const std::string path = dir.MakeFile("held.bin", std::string(16 * 1024 * 1024, 'x'));
  RecordingReports reports;
  SenderThread sender(reports);
  (void)reports.WaitFor(Number(sender.Connect("127.0.0.1", silent.PortText(), HangLimit)));
  const std::uint64_t files = Number(sender.SendFiles({{path, path}}, "not connected"));
  std::this_thread::sleep_for(200ms);
  const std::uint64_t release = Number(sender.Disconnect());
  const Lines atOnce = reports.Log();
  const SenderThread::End transfer = reports.WaitFor(files);
  EXPECT_TRUE(transfer.cancelled);
  EXPECT_FALSE(reports.WaitFor(release).connected);
  const std::string disconnected = "Disconnected from '127.0.0.1:" + silent.PortText() + "'";
  EXPECT_EQ(atOnce.back(), disconnected);
  const Lines log = reports.Log();
  EXPECT_EQ(Lines(log.end() - 2, log.end()),
            Lines({disconnected, "# Transfer cancelled: disconnected"}));

  FullBacklogListener full;
  const Lines before = reports.Log();
  const std::uint64_t attempt = Number(sender.Connect("127.0.0.1", full.PortText(), HangLimit));
  std::this_thread::sleep_for(100ms);
  const auto pressed = std::chrono::steady_clock::now();
  (void)reports.WaitFor(Number(sender.Disconnect()));
  const SenderThread::End takenBack = reports.WaitFor(attempt);
  EXPECT_LT(std::chrono::steady_clock::now() - pressed, 1s);
  EXPECT_TRUE(takenBack.cancelled);
  EXPECT_FALSE(takenBack.connected);
  EXPECT_EQ(reports.Log(), before);
}

TEST(SenderThreadTest, BadPortIsTheStepsFailure) {
  RecordingReports reports;
  SenderThread sender(reports);
  const SenderThread::End end = reports.WaitFor(Number(sender.Connect("127.0.0.1", "abc", 1s)));
  ASSERT_TRUE(end.connect);
  EXPECT_EQ(end.connect->outcome, ConnectOutcome::BadPort);
  EXPECT_EQ(end.failure.Message(), "'abc' is not a valid integer value");
  EXPECT_EQ(reports.Log(), Lines());
}

}  // namespace
