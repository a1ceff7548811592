// Display and Progress from worker threads: lines keep each thread's order, and a flood of
// gauge values waits in the event loop as one update that shows the newest.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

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
