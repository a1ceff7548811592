// Display and Progress from worker threads: lines keep each thread's order and cross to the
// window in batches through a bounded queue, whose producers wait for the window but never
// past its end; a flood of gauge values waits in the event loop as one update that shows the
// newest, and the gauge's details follow a few times a second. The log keeps its newest lines
// up to its bound.
#include <sys/socket.h>
#include <sys/time.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTextBlock>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/core/line_batch.h"
#include "common/ui/activity_log.h"
#include "common/ui/control_names.h"
#include "common/ui/gauge_widget.h"
#include "common/ui/window_reporter.h"
#include "server/server_window.h"
#include "tests/support/hang_guard.h"
#include "tests/support/loopback.h"
#include "tests/support/server_window_harness.h"
#include "tests/support/window_probe.h"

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
    log_->setObjectName(QString::fromLatin1(control_name::Log));
    reporter_->installEventFilter(&counter_);
  }

  QWidget window_;
  ActivityLog* log_ = new ActivityLog(&window_);
  GaugeWidget* gauge_ = new GaugeWidget(&window_);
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

// Reports from the window's own thread, block after block: the details follow the transfer
// a few times a second.
TEST_F(WindowReporterTest, DetailsFromTheWindowsThreadFollowTheTransfer) {
  constexpr std::int64_t Size = 1LL << 40;
  reporter_->BeginTransfer("", Size);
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

// The end of a transfer shows at once, also where the gauge reached 100 % a few blocks before
// it.
TEST_F(WindowReporterTest, TheEndOfATransferFromTheWindowsThreadShowsAtOnce) {
  constexpr std::int64_t Blocks = 1000;  // 100 % from block 995 on: 99.5 rounds to even
  reporter_->BeginTransfer("", Blocks * 4096);
  for (std::int64_t block = 1; block <= Blocks; ++block)
    reporter_->Progress(block * 4096, Blocks * 4096);
  EXPECT_EQ(gauge_->Progress(), 100);
  EXPECT_TRUE(gauge_->toolTip().endsWith(QStringLiteral(", done")))
      << gauge_->toolTip().toStdString();
}

TEST_F(WindowReporterTest, ClearingFromAnotherThreadClearsTheDetailsAtOnce) {
  std::thread([&] { reporter_->Progress(4096, 1 << 30); }).join();
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(gauge_->toolTip(), QStringLiteral("4.0 KiB of 1.0 GiB"));
  counter_.calls = 0;
  std::thread([&] { reporter_->BeginTransfer({}, 0); }).join();
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(counter_.calls, 1);
  EXPECT_EQ(gauge_->toolTip(), QString());
}

// A session begins its file's transfer from its own thread; however the reports are
// coalesced on their way, the name belongs to the transfer it began, and to no other.
TEST_F(WindowReporterTest, DetailsNameTheFileOfTheTransferTheyBelongTo) {
  struct Step {
    const char* name;
    std::function<void()> report;
    QString shown;  // the start of the details; a running transfer adds its rate
  };
  const Step steps[] = {
      {"begun and a report in one update",
       [&] {
         reporter_->BeginTransfer("big.iso", 1 << 30);
         reporter_->Progress(4096, 1 << 30);
       },
       QStringLiteral("big.iso: 4.0 KiB of 1.0 GiB")},
      {"further on", [&] { reporter_->Progress(1 << 29, 1 << 30); },
       QStringLiteral("big.iso: 512 MiB of 1.0 GiB")},
      {"the next transfer",
       [&] {
         reporter_->BeginTransfer("next.txt", 2048);
         reporter_->Progress(2048, 2048);
       },
       QStringLiteral("next.txt: 2.0 KiB of 2.0 KiB, done")},
      {"a transfer nobody named",
       [&] {
         reporter_->BeginTransfer("", 1024);
         reporter_->Progress(1024, 1024);
       },
       QStringLiteral("1.0 KiB of 1.0 KiB, done")},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    std::thread(step.report).join();
    EXPECT_TRUE(WaitUntil([&] { return gauge_->accessibleDescription().startsWith(step.shown); }))
        << gauge_->accessibleDescription().toStdString();
  }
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
    for (int i = 0; i < PerThread; ++i)
      reporter_->Display(std::string(1, name) + std::to_string(i));
  };
  std::thread a(writer, 'a');
  std::thread b(writer, 'b');
  a.join();
  b.join();
  QCoreApplication::sendPostedEvents();
  int next[2] = {0, 0};
  const Lines lines = LogOf(window_);
  ASSERT_EQ(lines.size(), std::size_t(2 * PerThread));
  for (const std::string& line : lines) {
    int& expected = next[line[0] - 'a'];
    EXPECT_EQ(line.substr(1), std::to_string(expected)) << line;
    ++expected;
  }
}

// Threads that each Display "<letter><number>" for numbers 0, 1, 2, ... and count the calls
// that have returned.
class Producers {
public:
  Producers(WindowReporter& reporter, int threads, int linesEach) {
    for (int t = 0; t < threads; ++t) {
      threads_.emplace_back([&reporter, this, t, linesEach] {
        for (int i = 0; i < linesEach; ++i) {
          reporter.Display(std::string(1, char('a' + t)) + std::to_string(i));
          ++returned_;
        }
      });
    }
  }
  ~Producers() { Join(); }
  [[nodiscard]] int Returned() const { return returned_.load(); }
  void Join() {
    for (std::thread& thread : threads_)
      if (thread.joinable()) thread.join();
  }

private:
  std::atomic<int> returned_{0};
  std::vector<std::thread> threads_;
};

// Waits, without letting the window run, until `done` holds; false after ten seconds.
bool WaitWithoutEvents(const std::function<bool()>& done) {
  for (int i = 0; i < 10'000 && !done(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return done();
}

// Each thread's lines, in the order the log shows them, are its numbers from 0 on.
::testing::AssertionResult EachThreadInOrder(const Lines& lines, int threads, int linesEach) {
  std::vector<int> next(std::size_t(threads), 0);
  for (const std::string& line : lines) {
    const std::size_t thread = std::size_t(line.at(0) - 'a');
    if (thread >= next.size() || line.substr(1) != std::to_string(next[thread]))
      return ::testing::AssertionFailure()
             << "\"" << line << "\" where thread " << thread << " was at "
             << (thread < next.size() ? next[thread] : -1);
    ++next[thread];
  }
  for (int t = 0; t < threads; ++t)
    if (linesEach >= 0 && next[std::size_t(t)] != linesEach)
      return ::testing::AssertionFailure()
             << "thread " << t << " has " << next[std::size_t(t)] << " lines";
  return ::testing::AssertionSuccess();
}

TEST_F(WindowReporterTest, LinesQueuedMeanwhileReachTheLogInOneCallAndOneEdit) {
  QSignalSpy edits(log_->document(), &QTextDocument::contentsChanged);
  counter_.calls = 0;
  Producers(*reporter_, 1, 1000).Join();
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(counter_.calls, 1);
  EXPECT_EQ(edits.count(), 1);
  EXPECT_TRUE(EachThreadInOrder(LogOf(window_), 1, 1000));
}

TEST_F(WindowReporterTest, AProducerWaitsWhileTheQueueIsFullAndGoesOnOnceTheWindowTookIt) {
  constexpr int Limit = int(WindowReporter::QueueLimit);
  Producers producer(*reporter_, 1, Limit + 100);
  ASSERT_TRUE(WaitWithoutEvents([&] { return producer.Returned() == Limit; }));
  // Not a measure of time: any wait lets a producer that ignored the bound run on.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(producer.Returned(), Limit);
  EXPECT_EQ(LogOf(window_).size(), 0u);
  ASSERT_TRUE(WaitUntil(
      [&] { return producer.Returned() == Limit + 100 && LogOf(window_).size() == Limit + 100u; }));
  EXPECT_TRUE(EachThreadInOrder(LogOf(window_), 1, Limit + 100));
}

// Long lines fill the queue's bytes long before its lines: a producer of megabyte lines
// waits once the queue holds its bound of bytes, each line counted as much as the log
// shows of it.
TEST_F(WindowReporterTest, AProducerOfLongLinesWaitsWhileTheQueueHoldsItsBoundOfBytes) {
  constexpr int Fit = int(WindowReporter::QueueBytes / LineBatch::ShownBytes);
  constexpr int Sent = 3 * Fit;
  const std::string text(1'000'000, 'w');
  std::atomic<int> returned{0};
  std::thread producer([&] {
    for (int i = 0; i < Sent; ++i) {
      reporter_->Display(std::to_string(i) + " " + text);
      ++returned;
    }
  });
  ASSERT_TRUE(WaitWithoutEvents([&] { return returned.load() == Fit; }));
  // Not a measure of time: any wait lets a producer that ignored the bound run on.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(returned.load(), Fit);
  ASSERT_TRUE(WaitUntil([&] { return returned.load() == Sent; }));
  producer.join();
  QCoreApplication::sendPostedEvents();
  const Lines lines = LogOf(window_);
  ASSERT_EQ(lines.size(), std::size_t(Sent));
  for (int i = 0; i < Sent; ++i) {
    const std::string start = std::to_string(i) + " w";
    if (lines[std::size_t(i)].rfind(start, 0) != 0) {
      ADD_FAILURE() << "line " << i << " does not start with \"" << start << "\"";
      break;
    }
  }
}

TEST_F(WindowReporterTest, TenThreadsFloodingPastTheQueueBoundEachKeepTheirOrder) {
  constexpr int Threads = 10;
  constexpr int Each = 3000;
  Producers producers(*reporter_, Threads, Each);
  ASSERT_TRUE(WaitUntil([&] { return producers.Returned() == Threads * Each; }, 60'000));
  producers.Join();
  QCoreApplication::sendPostedEvents();
  EXPECT_TRUE(EachThreadInOrder(LogOf(window_), Threads, Each));
}

TEST_F(WindowReporterTest, ClosingLetsWaitingProducersGoAndDropsWhatTheyStillDisplay) {
  constexpr int Limit = int(WindowReporter::QueueLimit);
  Producers producers(*reporter_, 10, Limit);
  ASSERT_TRUE(WaitWithoutEvents([&] { return producers.Returned() == Limit; }));
  {
    const HangGuard guard(std::chrono::seconds(20), "producers waiting on a closed reporter");
    reporter_->Close();
    producers.Join();
  }
  QCoreApplication::sendPostedEvents();
  // What was queued before the close still arrives, and nothing after it.
  const Lines lines = LogOf(window_);
  EXPECT_EQ(lines.size(), std::size_t(Limit));
  EXPECT_TRUE(EachThreadInOrder(lines, 10, -1));
}

TEST_F(WindowReporterTest, EveryAppendLeavesTheLastLineInViewAfterTheUserScrolledUp) {
  window_.resize(475, 382);
  log_->setGeometry(0, 100, 475, 225);
  window_.show();
  for (int i = 0; i < 300; ++i) reporter_->Display("earlier " + std::to_string(i));
  struct Case {
    const char* name;
    std::function<void()> append;
  };
  const Case cases[] = {
      {"a batch from other threads",
       [&] {
         Producers(*reporter_, 3, 500).Join();
         QCoreApplication::sendPostedEvents();
       }},
      {"one line from the window's thread", [&] { reporter_->Display("own line"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_->verticalScrollBar()->setValue(0);
    c.append();
    const QPoint bottom(2, log_->viewport()->height() - 2);
    EXPECT_EQ(log_->cursorForPosition(bottom).block().blockNumber(),
              log_->document()->lastBlock().blockNumber());
  }
}

TEST_F(WindowReporterTest, TheLogKeepsItsNewestLinesUpToItsBound) {
  constexpr int Bound = ActivityLog::MaxLines;
  constexpr int Written = Bound + Bound / 5;
  Producers producer(*reporter_, 1, Written);
  ASSERT_TRUE(WaitUntil([&] { return producer.Returned() == Written; }, 120'000));
  producer.Join();
  QCoreApplication::sendPostedEvents();
  const Lines lines = LogOf(window_);
  // A full log drops its oldest tenth at once.
  EXPECT_LE(lines.size(), std::size_t(Bound));
  EXPECT_GE(lines.size(), std::size_t(Bound - Bound / 10));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string expected = "a" + std::to_string(Written - lines.size() + i);
    if (lines[i] != expected) {
      ADD_FAILURE() << "line " << i << " is \"" << lines[i] << "\", not \"" << expected << "\"";
      break;
    }
  }
}

TEST_F(WindowReporterTest, LinesTheUserDeletedLeaveRoomForNewOnes) {
  const auto display = [&](int lines) {
    Producers producer(*reporter_, 1, lines);
    ASSERT_TRUE(WaitUntil([&] { return producer.Returned() == lines; }, 60'000));
    producer.Join();
    QCoreApplication::sendPostedEvents();
  };
  constexpr int Nearly = ActivityLog::MaxLines - 5000;
  display(Nearly);
  ASSERT_EQ(LogOf(window_).size(), std::size_t(Nearly));
  log_->selectAll();
  log_->textCursor().removeSelectedText();
  display(10'000);
  EXPECT_TRUE(EachThreadInOrder(LogOf(window_), 1, 10'000));
}

// The window's destructor waits for its sessions; a session waiting for the window to take
// its lines must not make it wait for ever.
TEST(ServerWindowWithSessionsWaiting, ClosingAndDestroyingItEndsThem) {
  constexpr int Peers = 10;
  ServerWindowHarness server;
  server.Open();
  const std::uint16_t port = server.StartOn("");
  ASSERT_NE(port, 0);
  std::string flood;
  for (int i = 0; i < 20'000; ++i) flood += "line\r\nx\r\n";
  std::vector<std::thread> peers;
  for (int p = 0; p < Peers; ++p) {
    UniqueFd socket = ConnectTo(port);
    ASSERT_TRUE(socket.Valid());
    const timeval hangGuard{10, 0};
    ::setsockopt(socket.Get(), SOL_SOCKET, SO_SNDTIMEO, &hangGuard, sizeof hangGuard);
    peers.emplace_back(
        [socket = std::move(socket), &flood] { (void)WriteAll(socket.Get(), flood); });
  }
  // The window takes no lines meanwhile, so that the sessions fill the queue and wait.
  ASSERT_TRUE(WaitWithoutEvents([&] { return server.Form().RunningSessions() == Peers; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  {
    const HangGuard guard(std::chrono::seconds(30), "closing and destroying the Server window");
    server.Form().close();
    server.Release();
  }
  for (std::thread& peer : peers) peer.join();
}

}  // namespace
