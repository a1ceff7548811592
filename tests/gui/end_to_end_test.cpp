// Client and Server windows in one process, talking over loopback: what the user sends in
// one window lands in the other, byte for byte, and both logs tell the same story.
#include <gtest/gtest.h>

#include <QString>

#include <algorithm>
#include <filesystem>
#include <string>

#include "client/client_window.h"
#include "common/core/text.h"
#include "common/ui/control_names.h"
#include "common/ui/gauge_widget.h"
#include "tests/support/server_window_harness.h"
#include "tests/support/temp_dir.h"
#include "tests/support/window_probe.h"

namespace fs = std::filesystem;

namespace {

namespace client_names = control_name::client;

bool Contains(const Lines& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class EndToEnd : public ::testing::Test {
protected:
  void SetUp() override {
    fs::create_directory(server_.Root() / "outbox");
    server_.Open();
    ASSERT_NE(server_.StartOn(""), 0);
    client_.show();
    Type(client_, client_names::HostBox, QStringLiteral("127.0.0.1"));
    Type(client_, client_names::PortBox, QString::number(server_.Form().BoundPort()));
    Click(client_, client_names::ConnectButton);
    ASSERT_TRUE(WaitUntil([&] { return server_.Form().RunningSessions() == 1; }));
  }

  // Sends the file through the client's dialog seam and waits until the server has it.
  void SendFile(const std::string& name, const std::string& content) {
    const fs::path path = server_.Root() / "outbox" / name;
    WriteFile(path, content);
    client_.SetFileChooser(
        [path](QWidget*) { return QStringList{QString::fromStdString(path.string())}; });
    Click(client_, client_names::SendFileButton);
    EXPECT_TRUE(Contains(LogOf(client_), "| File " + Quoted(name) + " sent"));
    EXPECT_TRUE(
        WaitUntil([&] { return Contains(server_.Log(), "| File " + Quoted(name) + " received"); }));
  }

  // The client's files lie in outbox/ beside the server's downloads/.
  ServerWindowHarness server_;
  ClientWindow client_;
};

TEST_F(EndToEnd, FilesOfEverySizeLandByteIdentical) {
  struct Case {
    const char* name;
    std::size_t size;
  };
  const Case cases[] = {
      {"empty.bin", 0},      {"one.bin", 1},          {"block.bin", 4096},
      {"block+1.bin", 4097}, {"large.bin", 20 << 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string content = PatternBytes(c.size, unsigned(c.size));
    SendFile(c.name, content);
    EXPECT_TRUE(ReadFile(server_.Downloads() / c.name) == content);
    EXPECT_TRUE(Contains(server_.Log(), "| File size: " + Quoted(std::to_string(c.size))));
  }
}

TEST_F(EndToEnd, LinesAndFilesInterleavedOnOneConnection) {
  const QString texts[] = {QStringLiteral("Test line"), QStringLiteral("it's ünïcode"),
                           QStringLiteral("  padded  ")};
  for (const QString& text : texts) {
    SCOPED_TRACE(text.toStdString());
    Type(client_, client_names::LineBox, text);
    Click(client_, client_names::SendLineButton);
    const std::string sent = text.trimmed().toStdString();
    EXPECT_TRUE(Contains(LogOf(client_), "| Send string " + Quoted(sent)));
    EXPECT_TRUE(
        WaitUntil([&] { return Contains(server_.Log(), "| Received line: " + Quoted(sent)); }));
    EXPECT_TRUE(Contains(server_.Log(), "| Received bytes: " + std::to_string(sent.size() + 2)));
    SendFile("after " + sent, sent);
  }
  Click(client_, client_names::ConnectButton);
  EXPECT_TRUE(WaitUntil([&] {
    const Lines log = server_.Log();
    return !log.empty() && log.back().ends_with("' disconected.");
  }));
  EXPECT_TRUE(Contains(
      LogOf(client_),
      "Disconnected from " + Quoted("127.0.0.1:" + std::to_string(server_.Form().BoundPort()))));
}

// The user hovering either gauge reads which file the figures are of; in the Client that is
// the file picked, without its folder, and in the Server the name it is stored under.
TEST_F(EndToEnd, BothGaugesNameTheFileTheyShow) {
  const std::string names[] = {"first.bin", "second.iso"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    SendFile(name, PatternBytes(3 * 1024));
    const QString shown = QString::fromStdString(name + ": 3.0 KiB of 3.0 KiB, done");
    EXPECT_EQ(ControlOf<GaugeWidget>(client_, control_name::Gauge).accessibleDescription(), shown);
    EXPECT_TRUE(WaitUntil([&] { return server_.Gauge().accessibleDescription() == shown; }))
        << server_.Gauge().accessibleDescription().toStdString();
  }
}

}  // namespace
