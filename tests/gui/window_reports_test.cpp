// What a core reports on its worker threads reaches the window without a worker calling into
// it: a completion, here a session's received file, is told on the window's thread, after the
// file's lines are in the log, and never once the adapter that queued it has gone.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <QWidget>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/core/log_line.h"
#include "common/ui/activity_log.h"
#include "common/ui/control_names.h"
#include "common/ui/gauge_widget.h"
#include "common/ui/window_reporter.h"
#include "common/ui/window_reports.h"
#include "server/core/session.h"
#include "tests/support/window_probe.h"

namespace {

class WindowReportsTest : public ::testing::Test {
protected:
  WindowReportsTest() { log_->setObjectName(QString::fromLatin1(control_name::Log)); }

  // What the window was told of received files: the path, the thread it was told on and
  // the log as it stood then.
  struct Told {
    std::string path;
    QThread* thread;
    Lines log;
  };

  [[nodiscard]] std::unique_ptr<WindowReports<StoredFile>> MakeSessions() {
    return std::make_unique<WindowReports<StoredFile>>(*reporter_, [this](const StoredFile& file) {
      told_.push_back({file.folder + file.name, QThread::currentThread(), LogOf(window_)});
    });
  }

  QWidget window_;
  ActivityLog* log_ = new ActivityLog(&window_);
  GaugeWidget* gauge_ = new GaugeWidget(&window_);
  WindowReporter* reporter_ = new WindowReporter(log_, gauge_, &window_);
  std::vector<Told> told_;
};

TEST_F(WindowReportsTest, AFileReceivedOnAWorkerIsToldOnTheWindowsThreadAfterItsLines) {
  const std::unique_ptr<WindowReports<StoredFile>> sessions = MakeSessions();
  const std::string received = "| File 'a.txt' received";
  std::thread worker([&] {
    sessions->Display(received);
    sessions->Display(BlockClose);
    sessions->Completed({"/downloads/", "a.txt"});
  });
  worker.join();
  EXPECT_TRUE(told_.empty()) << "told on the worker's thread";

  ASSERT_TRUE(WaitUntil([&] { return !told_.empty(); }));
  ProcessEventsFor(20);
  ASSERT_EQ(told_.size(), 1u);
  EXPECT_EQ(told_[0].path, "/downloads/a.txt");
  EXPECT_EQ(told_[0].thread, QThread::currentThread());
  EXPECT_EQ(told_[0].log, (Lines{received, std::string(BlockClose)}));
}

TEST_F(WindowReportsTest, AFileStillToBeToldWhenTheAdapterGoesIsNeverTold) {
  std::unique_ptr<WindowReports<StoredFile>> sessions = MakeSessions();
  std::thread worker([&] { sessions->Completed({"/downloads/", "late.bin"}); });
  worker.join();
  sessions.reset();
  ProcessEventsFor(20);
  EXPECT_TRUE(told_.empty());
}

}  // namespace
