// Display and Progress from worker threads: lines keep each thread's order, a flood of gauge
// values waits in the event loop as one update that shows the newest, and the gauge's
// details follow a few times a second.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "activity_log.h"
#include "gauge_widget.h"
#include "window_probe.h"
#include "window_reporter.h"

namespace {

// Counts the queued calls that reach the watched object.
class QueuedCallCounter : public QObject {
public:
  int calls = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::MetaCall) ++calls;
    return false;
  }
};

class WindowReporterTest : public ::testing::Test {
protected:
  WindowReporterTest() {
    log_->setObjectName(QStringLiteral("Memo1"));
    reporter_->installEventFilter(&counter_);
  }

  QWidget window_;
  ActivityLog* log_ = new ActivityLog(&window_);
  Gauge* gauge_ = new Gauge(&window_);
  WindowReporter* reporter_ = new WindowReporter(log_, gauge_, &window_);
  QueuedCallCounter counter_;
};

TEST_F(WindowReporterTest, GaugeValuesFromAnotherThreadWaitAsOneUpdate) {
  struct Case {
    const char* name;
    std::int64_t last;
    std::int64_t shown;
  };
  const Case cases[] = {{"rising to the end", 1'000'000, 100}, {"ending part way", 421'000, 42}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    counter_.calls = 0;
    std::thread transfer([&] {
      for (std::int64_t position = 4096; position <= c.last; position += 4096)
        reporter_->Progress(position, 1'000'000);
      reporter_->Progress(c.last, 1'000'000);
    });
    transfer.join();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(counter_.calls, 1);
    EXPECT_EQ(gauge_->Progress(), c.shown);
  }
}

// From another thread, as the Server's sessions report: the percentage stays at 0 for the
// first megabyte of a large file, yet the details move on a few times a second, not once
// for every report; the last report shows although it repeats the percentage.
TEST_F(WindowReporterTest, DetailsFromAnotherThreadRefreshAFewTimesASecond) {
  constexpr std::int64_t Size = 1LL << 30;
  constexpr int Reports = 600;  // one a millisecond
  std::atomic<bool> running{true};
  const auto start = std::chrono::steady_clock::now();
  std::thread transfer([&] {
    for (int i = 1; i <= Reports; ++i) {
      reporter_->Progress(i * 1024, Size);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    running = false;
  });
  // The details as the user would see them, each time the window looks.
  std::vector<QString> shown;
  EXPECT_TRUE(WaitUntil([&] {
    const QString details = gauge_->toolTip();
    if (!details.isEmpty() && (shown.empty() || shown.back() != details)) shown.push_back(details);
    return !running;
  }));
  transfer.join();
  // One at the start, then one each quarter of a second at most.
  const auto quarters = (std::chrono::steady_clock::now() - start) / std::chrono::milliseconds(250);
  EXPECT_GE(shown.size(), 2u);
  EXPECT_LE(shown.size(), std::size_t(1 + quarters));
  EXPECT_EQ(gauge_->Progress(), 0);
  const QString last = QStringLiteral("600 KiB of 1.0 GiB");
  EXPECT_TRUE(WaitUntil([&] { return gauge_->toolTip().startsWith(last); }))
      << gauge_->toolTip().toStdString();
}

// As the Client reports, from the window's own thread block after block: the details
// follow the transfer a few times a second.
TEST_F(WindowReporterTest, DetailsFromTheWindowsThreadFollowTheTransfer) {
  constexpr std::int64_t Size = 1LL << 40;
  reporter_->Progress(0, 0);
  std::vector<QString> shown;
  const auto start = std::chrono::steady_clock::now();
  std::int64_t position = 0;
  while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(1200)) {
    position += 4096;
    reporter_->Progress(position, Size);
    const QString details = gauge_->toolTip();
    if (!details.isEmpty() && (shown.empty() || shown.back() != details)) shown.push_back(details);
  }
  EXPECT_GE(shown.size(), 3u) << (shown.empty() ? std::string() : shown.back().toStdString());
}

TEST_F(WindowReporterTest, ResetFromAnotherThreadClearsTheDetailsAtOnce) {
  std::thread([&] { reporter_->Progress(4096, 1 << 30); }).join();
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(gauge_->toolTip(), QStringLiteral("4.0 KiB of 1.0 GiB"));
  counter_.calls = 0;
  std::thread([&] { reporter_->Progress(0, 0); }).join();
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(counter_.calls, 1);
  EXPECT_EQ(gauge_->toolTip(), QString());
}

TEST_F(WindowReporterTest, DetailsSayStalledWhenBytesStopComing) {
  std::thread([&] { reporter_->Progress(4096, 1 << 30); }).join();
  EXPECT_TRUE(WaitUntil([&] { return gauge_->toolTip().endsWith(QStringLiteral(", stalled")); }))
      << gauge_->toolTip().toStdString();
  EXPECT_EQ(gauge_->toolTip(), QStringLiteral("4.0 KiB of 1.0 GiB, stalled"));
}

TEST_F(WindowReporterTest, LinesOfEachThreadKeepTheirOrder) {
  constexpr int PerThread = 200;
  auto writer = [&](char name) {
    for (int i = 0; i < PerThread; ++i) reporter_->Display(std::string(1, name) + std::to_string(i));
  };
  std::thread a(writer, 'a');
  std::thread b(writer, 'b');
  a.join();
  b.join();
  QCoreApplication::sendPostedEvents();
  int next[2] = {0, 0};
  const LogLines lines = LogOf(window_);
  ASSERT_EQ(lines.size(), std::size_t(2 * PerThread));
  for (const std::string& line : lines) {
    int& expected = next[line[0] - 'a'];
    EXPECT_EQ(line.substr(1), std::to_string(expected)) << line;
    ++expected;
  }
}

}  // namespace
