// Both windows as a Wayland desktop shows them: run by tests/program/wayland_test.sh under a
// headless weston with Qt's wayland platform, the user's line and file go from the Client's
// window to the Server's and land there, and the compositor's own screenshot shows both
// windows as drawn. Skipped on any other platform.
#include <gtest/gtest.h>

#include <QDir>
#include <QGuiApplication>
#include <QProcess>
#include <QTest>

#include <filesystem>
#include <string>

#include "client/client_window.h"
#include "common/core/text.h"
#include "common/ui/control_names.h"
#include "tests/support/server_window_harness.h"
#include "tests/support/temp_dir.h"
#include "tests/support/window_probe.h"

namespace fs = std::filesystem;

namespace {

namespace client_names = control_name::client;

// The PNG files that weston's screenshooter wrote into `dir`.
QStringList ScreenshotsIn(const QString& dir) {
  return QDir(dir).entryList({QStringLiteral("wayland-screenshot-*.png")}, QDir::Files);
}

// Asks the compositor for a picture of its whole output, as weston --debug offers it, while
// this thread goes on drawing the windows; true once a new file is there.
bool TakeCompositorScreenshot(const QString& dir) {
  const qsizetype before = ScreenshotsIn(dir).size();
  QProcess shooter;
  shooter.setWorkingDirectory(dir);
  shooter.start(QStringLiteral("weston-screenshooter"), {});
  if (!WaitUntil([&] { return shooter.state() == QProcess::NotRunning; })) shooter.kill();
  return shooter.exitCode() == 0 && ScreenshotsIn(dir).size() > before;
}

TEST(WaylandSession, LineAndFileGoThroughBothWindows) {
  if (QGuiApplication::platformName() != QStringLiteral("wayland"))
    GTEST_SKIP() << "runs on Qt's wayland platform, under tests/program/wayland_test.sh";
  ServerWindowHarness server;
  fs::create_directory(server.Root() / "outbox");
  const fs::path file = server.Root() / "outbox" / "notes.txt";
  WriteFile(file, PatternBytes(10000));

  ASSERT_TRUE(QTest::qWaitForWindowExposed(&server.Open()));
  ASSERT_NE(server.StartOn(""), 0);
  ClientWindow client;
  client.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&client));
  Type(client, client_names::HostBox, QStringLiteral("127.0.0.1"));
  Type(client, client_names::PortBox, QString::number(server.Form().BoundPort()));
  Click(client, client_names::ConnectButton);
  ASSERT_TRUE(WaitUntil([&] { return server.Form().RunningSessions() == 1; }));

  Type(client, client_names::LineBox, QStringLiteral("Hello from Wayland"));
  Click(client, client_names::SendLineButton);
  EXPECT_TRUE(server.WaitForLine("| Received line: " + Quoted("Hello from Wayland")));
  client.SetFileChooser(
      [&file](QWidget*) { return QStringList{QString::fromStdString(file.string())}; });
  Click(client, client_names::SendFileButton);
  EXPECT_TRUE(server.WaitForLine("| File " + Quoted("notes.txt") + " received"));
  EXPECT_TRUE(ReadFile(server.Downloads() / "notes.txt") == PatternBytes(10000));

  const QString shots = qEnvironmentVariable("XFER_SCREENSHOT_DIR");
  if (!shots.isEmpty()) {
    ProcessEventsFor(500);
    EXPECT_TRUE(TakeCompositorScreenshot(shots)) << "in " << shots.toStdString();
  }
  Click(client, client_names::ConnectButton);
}

}  // namespace
