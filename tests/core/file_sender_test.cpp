// The Client's sending core on real loopback connections: what reaches the wire, what the
// log hears, and how a transfer ends when the file, the peer or the user cuts it short.
#include "client/core/file_sender.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "client/core/message_sender.h"
#include "client/core/sender_thread.h"
#include "common/core/gauge.h"
#include "common/core/system_error.h"
#include "common/core/tcp_connection.h"
#include "common/core/text.h"
#include "tests/support/file_faults.h"
#include "tests/support/hang_guard.h"
#include "tests/support/loopback.h"
#include "tests/support/messages.h"
#include "tests/support/recording_reports.h"
#include "tests/support/special_files.h"
#include "tests/support/stalled_peers.h"
#include "tests/support/temp_dir.h"

namespace {

const std::string Cancelled = "# Transfer cancelled: disconnected";

// A client connection to a loopback listener, with the log and the gauge values a sending
// core reports.
class SenderTest : public ::testing::Test {
public:
  void SetUp() override { Reconnect(); }

  // A fresh connection to the listener, and nothing logged or reported yet.
  void Reconnect() {
    Connect(server_.PortText());
    peer_ = server_.Accept();
    ASSERT_TRUE(peer_.Valid());
    reports_.Clear();
  }

  void Connect(const std::string& port) {
    client_.SetRemoteHost("127.0.0.1");
    client_.SetRemotePort(port);
    ASSERT_EQ(client_.Connect().outcome, ConnectOutcome::Connected);
    ASSERT_TRUE(client_.Connected());
  }

  // Reads what the peer receives until the client closes.
  void Collect() {
    received_ = std::async(std::launch::async, [fd = peer_.Get()] { return ReadAll(fd); });
  }
  std::string Received() {
    client_.Close();
    return received_.get();
  }

  // Runs action once, on the sending thread, when the gauge first hears of the content:
  // after the first block.
  void AtFirstBlock(std::function<void()> action) { reports_.AtNextProgress(std::move(action)); }

  // Stops the sending from another thread once it has waited a while for room.
  std::future<void> InterruptLater() {
    return std::async(std::launch::async, [this] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      client_.Interrupt();
    });
  }

  void Send(const std::string& path) {
    EXPECT_TRUE(FileSender(client_, reports_).Send(path).IsOk());
  }
  // What a window would hear: the log, and the gauge's values, where the start of a transfer
  // is the gauge's reset, (0, 0).
  Lines Log() const { return reports_.Displayed(); }
  ProgressCalls Gauge() const { return reports_.ProgressReports(); }

  LoopbackServer server_;
  TempDir dir_;
  TcpConnection client_;
  UniqueFd peer_;
  std::future<std::string> received_;
  RecordingReports<SenderThread::End> reports_;
};

// --- What reaches the wire ---------------------------------------------------------------

TEST_F(SenderTest, WireCarriesTheHeaderAndExactlyTheFileInBlocks) {
  struct Case {
    const char* name;
    std::size_t size;
    ProgressCalls progress;  // the reset, then a value where the gauge changes
  };
  const Case cases[] = {
      {"empty: nothing after the header", 0, {{0, 0}}},
      {"one byte", 1, {{0, 0}, {1, 1}}},
      {"one block", 4096, {{0, 0}, {4096, 4096}}},
      {"a block and a byte: sends of 4096 and 1", 4097, {{0, 0}, {4096, 4097}, {4097, 4097}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reconnect();
    Collect();
    const std::string content = PatternBytes(c.size, unsigned(c.size) + 7);
    Send(dir_.MakeFile("f.bin", content));
    EXPECT_EQ(Log(), Join({SentFileHeaderLog("f.bin", c.size), SentFileEndLog("f.bin")}));
    EXPECT_EQ(Gauge(), c.progress);
    EXPECT_TRUE(Received() == FileMessageHeader("f.bin", c.size) + content);
  }
}

// The gauge hears of every block at which its value changes, of the end, and of the
// position at least every FileReadSize bytes for the transfer's details; of nothing else.
TEST_F(SenderTest, FileLargerThanAReadGoesWholeBlockByBlock) {
  const std::size_t size = FileSender::FileReadSize * 3 + 4097;
  const std::string content = PatternBytes(size);
  Collect();
  Send(dir_.MakeFile("large.bin", content));
  EXPECT_EQ(Log(), Join({SentFileHeaderLog("large.bin", size), SentFileEndLog("large.bin")}));
  const ProgressCalls gauge = Gauge();
  ASSERT_GE(gauge.size(), 2u);
  EXPECT_EQ(gauge.front(), std::make_pair(std::int64_t(0), std::int64_t(0)));
  std::int64_t shown = 0;
  std::int64_t position = 0;
  for (std::size_t i = 1; i < gauge.size(); ++i) {
    const auto [at, of] = gauge[i];
    EXPECT_EQ(of, std::int64_t(size));
    EXPECT_TRUE(at % 4096 == 0 || at == of) << at;
    const std::int64_t value = GaugeValue(at, of);
    EXPECT_TRUE(value > shown || at == of) << at;
    // No block between two reports moved the gauge, and they are close enough together.
    const std::int64_t blockBefore = (at - 1) / 4096 * 4096;
    if (blockBefore > position) {
      EXPECT_EQ(GaugeValue(blockBefore, of), shown) << at;
    }
    EXPECT_LE(at - position, std::int64_t(FileSender::FileReadSize)) << at;
    shown = value;
    position = at;
  }
  EXPECT_EQ(shown, 100);
  EXPECT_EQ(gauge.back(), std::make_pair(std::int64_t(size), std::int64_t(size)));
  EXPECT_TRUE(Received() == FileMessageHeader("large.bin", size) + content);
}

TEST_F(SenderTest, FileThatCannotGoIsNotSent) {
  struct Case {
    const char* name;
    std::function<std::string(SenderTest&)> path;
    bool connected;
    Lines log;
  };
  const Case cases[] = {
      {"missing file",
       [](SenderTest& t) { return (t.dir_.Path() / "missing").string(); },
       true,
       {}},
      {"directory", [](SenderTest& t) { return t.dir_.Path().string(); }, true, {}},
      {"not connected", [](SenderTest& t) { return t.dir_.MakeFile("a.txt", "a"); }, false, {}},
      {"line break in the name",
       [](SenderTest& t) { return t.dir_.MakeFile("two\r\nlines", "a"); },
       true,
       {"# The file name contains a line break; it cannot be sent"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reconnect();
    Collect();
    if (!c.connected) client_.Close();
    reports_.Clear();
    Send(c.path(*this));
    EXPECT_EQ(Log(), c.log);
    EXPECT_EQ(Gauge(), ProgressCalls());
    EXPECT_EQ(Received(), "");
  }
}

// Opening a FIFO without a writer, or a device, may wait for ever; none is sent, and the log
// says why.
TEST_F(SenderTest, SpecialFileIsNamedAndNeverWaitedOn) {
  struct Case {
    const char* name;
    std::function<std::string(SenderTest&)> path;
  };
  std::unique_ptr<BoundUnixSocket> socket;
  const Case cases[] = {
      {"FIFO without a writer",
       [](SenderTest& t) {
         const std::filesystem::path fifo = t.dir_.Path() / "fifo";
         MakeFifo(fifo);
         return fifo.string();
       }},
      {"link to a FIFO",
       [](SenderTest& t) {
         const std::filesystem::path fifo = t.dir_.Path() / "linked fifo";
         MakeFifo(fifo);
         std::filesystem::create_symlink(fifo, t.dir_.Path() / "link");
         return (t.dir_.Path() / "link").string();
       }},
      {"endless device", [](SenderTest&) { return std::string("/dev/zero"); }},
      {"Unix socket",
       [&socket](SenderTest& t) {
         socket = std::make_unique<BoundUnixSocket>(t.dir_.Path() / "socket");
         return (t.dir_.Path() / "socket").string();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reconnect();
    Collect();
    const std::string path = c.path(*this);
    {
      const HangGuard guard(HangLimit, std::string("sending ") + c.name);
      Send(path);
    }
    EXPECT_EQ(Log(), Lines({"# " + Quoted(path) +
                            " is not a regular file; only regular files can be sent"}));
    EXPECT_EQ(Gauge(), ProgressCalls());
    EXPECT_TRUE(client_.Connected());
    EXPECT_EQ(Received(), "");
  }
}

// --- Failures of the file and the connection -----------------------------------------------

// The wire then carries fewer bytes than the header announced, so the connection is aborted.
TEST_F(SenderTest, FileThatFailsMidwayAbortsAfterWhatWasRead) {
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> fault;
    std::string line;
  };
  const std::size_t size = 1024 * 1024;
  const std::size_t piece = 4096;
  const Case cases[] = {
      {"shrinks", [](const std::string& path) { std::filesystem::resize_file(path, 0); },
       "# File ended after " + std::to_string(piece) + " of " + std::to_string(size) + " bytes"},
      {"read error", [](const std::string& path) { EXPECT_EQ(BreakReadsOf(path), 1); },
       "# Cannot read file: " + ErrnoText(EISDIR)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reconnect();
    Collect();
    const std::string content = PatternBytes(size);
    const std::string path = dir_.MakeFile("fails.bin", content);
    AtFirstBlock([&] { c.fault(path); });
    Send(path);
    EXPECT_EQ(Log(),
              Join({SentFileHeaderLog("fails.bin", size), {c.line, "# Abort connection..."}}));
    EXPECT_FALSE(client_.HasSocket());
    EXPECT_TRUE(received_.get() == FileMessageHeader("fails.bin", size) + content.substr(0, piece));
  }
}

// A failed send throws nothing in the connection; the sender ends the transfer itself.
TEST_F(SenderTest, PeerThatResetsAbortsTheTransfer) {
  struct Case {
    const char* name;
    bool beforeTheHeader;
    Lines logged;  // up to the failure
  };
  const std::size_t size = 1024 * 1024;
  const Lines header = SentFileHeaderLog("reset.bin", size);
  const Case cases[] = {
      {"before the header: its first send fails", true, {header[0], header[1]}},
      {"mid-file", false, header},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reconnect();
    const std::string path = dir_.MakeFile("reset.bin", PatternBytes(size));
    if (c.beforeTheHeader) ResetConnection(peer_);
    AtFirstBlock([&] { ResetConnection(peer_); });
    Send(path);
    const Lines log = Log();
    ASSERT_EQ(log.size(), c.logged.size() + 2);
    EXPECT_EQ(Lines(log.begin(), log.begin() + std::ptrdiff_t(c.logged.size())), c.logged);
    const std::string failure = log[c.logged.size()];
    EXPECT_TRUE(failure == "# Send failed: " + ErrnoText(ECONNRESET) ||
                failure == "# Send failed: " + ErrnoText(EPIPE))
        << failure;
    EXPECT_EQ(log.back(), "# Abort connection...");
    EXPECT_FALSE(client_.HasSocket());
  }
}

// --- The user cuts the transfer short ------------------------------------------------------

// Interrupt() from the window's side ends the transfer without another byte, and says so;
// the connection is the window's to release.
TEST_F(SenderTest, InterruptBetweenBlocksEndsTheTransfer) {
  const std::size_t size = 1024 * 1024;
  const std::string content = PatternBytes(size);
  Collect();
  const std::string path = dir_.MakeFile("cut.bin", content);
  AtFirstBlock([&] { client_.Interrupt(); });
  Send(path);
  EXPECT_EQ(Log(), Join({SentFileHeaderLog("cut.bin", size), {Cancelled}}));
  EXPECT_TRUE(client_.HasSocket());
  EXPECT_TRUE(Received() == FileMessageHeader("cut.bin", size) + content.substr(0, 4096));
}

// A block that waits for room ends at once when interrupted.
TEST_F(SenderTest, InterruptWhileABlockWaitsEndsTheTransfer) {
  SilentListener silent;
  Connect(silent.PortText());
  reports_.Clear();
  const std::size_t size = 16 * 1024 * 1024;
  const std::string path = dir_.MakeFile("stalled.bin", PatternBytes(size));
  const std::future<void> interrupted = InterruptLater();
  Send(path);
  ASSERT_GE(Log().size(), 1u);
  EXPECT_EQ(Log().back(), Cancelled);
  EXPECT_LT(Gauge().back().first, std::int64_t(size));
}

// A line too long for the peer's buffers waits like a block, and an interrupt ends it with
// the count -1.
TEST_F(SenderTest, LineThatWaitsEndsOnInterrupt) {
  SilentListener silent;
  Connect(silent.PortText());
  reports_.Clear();
  const std::string text(16 * 1024 * 1024, 'x');
  MessageSender sender(client_, reports_);
  const std::future<void> interrupted = InterruptLater();
  sender.SendLine(text);
  const Lines log = Log();
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[0], OpenBlock);
  EXPECT_TRUE(log[1] == "| Send string '" + text + "'");
  EXPECT_EQ(
      Lines(log.begin() + 2, log.end()),
      Lines({"| Send bytes: '-1'", "| Send length: " + std::to_string(text.size()), CloseBlock}));
}

}  // namespace
