/*
 * Opens, drives and observes one real server window for a test. Open builds the window and routes
 * its termination request to a counter; the control accessors then look controls up by object name
 * through Form, which throws while no window is open. The waits poll a condition on the window or
 * its log, and when it does not come true they return a failure carrying the log text.
 */
#include "tests/support/server_window_harness.h"

#include <QCoreApplication>

#include <stdexcept>

#include "common/ui/control_names.h"
#include "tests/support/log_marks.h"
#include "tests/support/window_probe.h"

namespace {
namespace names = control_name::server;
}  // namespace

// root_ is declared before workingDir_, so the directory exists by the time its path is used here.
ServerWindowHarness::ServerWindowHarness() : workingDir_(root_.Path()) {}

// Members are destroyed in reverse order of declaration: form_ stands last and so goes first,
// while the recorder, the counter its callback writes to and the working directory are still
// there. A member added after form_ would be gone before the window.
ServerWindowHarness::~ServerWindowHarness() = default;

ServerWindow& ServerWindowHarness::Open() {
  // The old window is destroyed before the new one is built; the assignment alone would have both
  // alive for a moment.
  form_.reset();
  form_ = std::make_unique<ServerWindow>();
  form_->SetTerminate([this] { ++terminations_; });
  form_->show();
  return *form_;
}

void ServerWindowHarness::Release() { form_.reset(); }

ServerWindow& ServerWindowHarness::Form() const {
  if (form_ == nullptr) throw std::logic_error("no Server window is open");
  return *form_;
}

// Looked up anew on each call, as are the other controls; a reference kept by the caller is good
// only until the next Open or Release.
QLineEdit& ServerWindowHarness::PortBox() const { return Find<QLineEdit>(names::PortBox); }

QAction& ServerWindowHarness::StartStopButton() const {
  return Find<QAction>(names::StartStopButton);
}

GaugeWidget& ServerWindowHarness::Gauge() const { return Find<GaugeWidget>(control_name::Gauge); }

ActivityLog& ServerWindowHarness::LogBox() const { return Find<ActivityLog>(control_name::Log); }

void ServerWindowHarness::ClickStartStop() { StartStopButton().trigger(); }

// Meant for a stopped window, since the same button also stops a running one.
std::uint16_t ServerWindowHarness::StartOn(const std::string& portText) {
  PortBox().setText(QString::fromStdString(portText));
  ClickStartStop();
  return Form().BoundPort();
}

Lines ServerWindowHarness::Log() const { return LogOf(Form()); }

// The leading :: selects the free function; without it the name would find this member, which
// takes no window.
Lines ServerWindowHarness::LogFrom(std::size_t first) const { return ::LogFrom(Form(), first); }

std::size_t ServerWindowHarness::Count(std::string_view line, std::size_t from) const {
  return CountInLog(Form(), line, from);
}

std::string ServerWindowHarness::LogText() const { return ReadableText(LogBox()); }

testing::AssertionResult ServerWindowHarness::WaitForLine(std::string_view line, std::size_t from,
                                                          std::size_t times) const {
  return WaitForLogLine(Form(), line, from, times);
}

testing::AssertionResult ServerWindowHarness::WaitForLineStarting(const std::string& start,
                                                                  std::size_t from) const {
  const auto found = [&] {
    for (const std::string& line : LogFrom(from))
      if (line.starts_with(start)) return true;
    return false;
  };
  if (WaitUntil(found)) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "no line starting \"" << start << "\"; the log:\n"
                                     << LogText();
}

testing::AssertionResult ServerWindowHarness::WaitForSessions(std::size_t count) const {
  const bool reached = WaitUntil([&] { return Form().RunningSessions() == count; });
  // Whatever the sessions logged was posted before they ended.
  QCoreApplication::sendPostedEvents();
  // Done even when the count was not reached, so that the failure text below includes the latest
  // lines.
  QCoreApplication::processEvents();
  if (reached) return testing::AssertionSuccess();
  return testing::AssertionFailure()
         << Form().RunningSessions() << " sessions still run, not " << count << "; the log:\n"
         << LogText();
}

testing::AssertionResult ServerWindowHarness::WaitForGauge(std::int64_t value) const {
  if (WaitUntil([&] { return Gauge().Progress() == value; })) return testing::AssertionSuccess();
  return testing::AssertionFailure()
         << "the gauge stays at " << Gauge().Progress() << ", the log:\n"
         << LogText();
}

RawPeer ServerWindowHarness::Accepted(std::uint16_t port) const {
  // Taken before connecting, so that an earlier session's accept line cannot satisfy the wait if
  // the system hands out the same peer port again.
  const std::size_t from = LogSize();
  RawPeer peer(port);
  EXPECT_TRUE(WaitForLine(AcceptLine(peer.Name()), from));
  return peer;
}

RawPeer ServerWindowHarness::Accepted() const { return Accepted(Form().BoundPort()); }

void ServerWindowHarness::ForgetErrorBoxesAndTerminations() {
  boxes_.clear();
  terminations_ = 0;
}
