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
#include <utility>
#include <vector>

#include "client/core/message_sender.h"
#include "common/core/connection.h"
#include "common/core/system_error.h"
#include "common/core/text.h"
#include "tests/support/file_faults.h"
#include "tests/support/hang_guard.h"
#include "tests/support/loopback.h"
#include "tests/support/messages.h"
#include "tests/support/special_files.h"
#include "tests/support/stalled_peers.h"
#include "tests/support/temp_dir.h"

namespace {

using Progress = std::vector<std::pair<std::int64_t, std::int64_t>>;

const std::string Cancelled = "# Transfer cancelled: disconnected";
const std::string Disconnected = "Disconnected";

// A client connection to a loopback listener, with the log and the gauge values a sending
// core reports and the connection's own events in one list, in order.
class SenderTest : public ::testing::Test {
public:
  void SetUp() override { Reconnect(); }

  // A fresh connection to the listener, and nothing logged or reported yet.
  void Reconnect() {
    client_.OnConnect = [this] { log_.push_back("Connected"); };
    client_.OnDisconnect = [this] { log_.push_back(Disconnected); };
    Connect(server_.PortText());
    peer_ = server_.Accept();
    ASSERT_TRUE(peer_.Valid());
    log_.clear();
    progress_.clear();
    pauses_ = 0;
    pause_ = nullptr;
  }

  void Connect(const std::string& port) {
    client_.SetRemoteHost("127.0.0.1");
    client_.SetRemotePort(port);
    ASSERT_EQ(client_.Open().outcome, ConnectOutcome::Connected);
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

  // The events a window would get; pause runs at every call of whileSending or
  // betweenBlocks, with the count of both.
  SendEvents Events() {
    const auto pause = [this] {
      ++pauses_;
      if (pause_) pause_(pauses_);
    };
    return {[this](std::string_view text) { log_.emplace_back(text); },
            [this](std::int64_t position, std::int64_t size) {
              progress_.emplace_back(position, size);
            },
            pause, pause};
  }

  // Runs action once, at the first pause: after the first block, or in the first wait.
  void AtFirstPause(std::function<void()> action) {
    pause_ = [action = std::move(action)](int count) {
      if (count == 1) action();
    };
  }

  void Send(const std::string& path) { FileSender(client_, Events()).Send(path); }

  LoopbackServer server_;
  TempDir dir_;
  TcpConnection client_;
  UniqueFd peer_;
  std::future<std::string> received_;
  Lines log_;
  Progress progress_;
  int pauses_ = 0;
  std::function<void(int count)> pause_;
};

// --- What reaches the wire ---------------------------------------------------------------

TEST_F(SenderTest, WireCarriesTheHeaderAndExactlyTheFileInBlocks) {
  struct Case {
    const char* name;
    std::size_t size;
    Progress progress;  // one value after each block sent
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
    EXPECT_EQ(log_, Join({SentFileHeaderLog("f.bin", c.size), SentFileEndLog("f.bin")}));
    EXPECT_EQ(progress_, c.progress);
    EXPECT_EQ(pauses_, int(c.progress.size()) - 1);
    EXPECT_TRUE(Received() == FileMessageHeader("f.bin", c.size) + content);
  }
}

TEST_F(SenderTest, FileLargerThanAReadGoesWholeBlockByBlock) {
  const std::size_t size = FileSender::FileReadSize * 3 + 4097;
  const std::string content = PatternBytes(size);
  Collect();
  Send(dir_.MakeFile("large.bin", content));
  EXPECT_EQ(log_, Join({SentFileHeaderLog("large.bin", size), SentFileEndLog("large.bin")}));
  ASSERT_EQ(progress_.size(), 1 + (size + 4095) / 4096);
  EXPECT_EQ(progress_[1], std::make_pair(std::int64_t(4096), std::int64_t(size)));
  EXPECT_EQ(progress_.back(), std::make_pair(std::int64_t(size), std::int64_t(size)));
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
    log_.clear();
    Send(c.path(*this));
    EXPECT_EQ(log_, c.log);
    EXPECT_EQ(progress_, Progress());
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
    EXPECT_EQ(log_, Lines({"# " + Quoted(path) +
                           " is not a regular file; only regular files can be sent"}));
    EXPECT_EQ(progress_, Progress());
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
  const std::size_t piece = FileSender::FileReadSize;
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
    AtFirstPause([&] { c.fault(path); });
    Send(path);
    EXPECT_EQ(log_, Join({SentFileHeaderLog("fails.bin", size),
                          {c.line, "# Abort connection...", Disconnected}}));
    EXPECT_FALSE(client_.Active());
    EXPECT_TRUE(received_.get() == FileMessageHeader("fails.bin", size) + content.substr(0, piece));
  }
}

// A failed send raises nothing in the connection; the sender ends the transfer itself.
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
    AtFirstPause([&] { ResetConnection(peer_); });
    Send(path);
    ASSERT_EQ(log_.size(), c.logged.size() + 3);
    EXPECT_EQ(Lines(log_.begin(), log_.begin() + std::ptrdiff_t(c.logged.size())), c.logged);
    const std::string failure = log_[c.logged.size()];
    EXPECT_TRUE(failure == "# Send failed: " + ErrnoText(ECONNRESET) ||
                failure == "# Send failed: " + ErrnoText(EPIPE))
        << failure;
    EXPECT_EQ(Lines(log_.end() - 2, log_.end()), Lines({"# Abort connection...", Disconnected}));
    EXPECT_FALSE(client_.Active());
  }
}

// --- The user cuts the transfer short ------------------------------------------------------

TEST_F(SenderTest, ConnectionClosedOrReopenedBetweenBlocksEndsTheTransfer) {
  struct Case {
    const char* name;
    bool reopen;
    Lines tail;
  };
  const Case cases[] = {
      {"closed", false, {Disconnected, Cancelled}},
      {"closed and opened again", true, {Disconnected, "Connected", Cancelled}},
  };
  const std::size_t size = 1024 * 1024;
  const std::string content = PatternBytes(size);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reconnect();
    Collect();
    const std::string path = dir_.MakeFile("cut.bin", content);
    AtFirstPause([&] {
      client_.Close();
      if (c.reopen) Connect(server_.PortText());
    });
    Send(path);
    EXPECT_EQ(log_, Join({SentFileHeaderLog("cut.bin", size), c.tail}));
    EXPECT_TRUE(received_.get() == FileMessageHeader("cut.bin", size) + content.substr(0, 4096));
    if (c.reopen) {
      UniqueFd second = server_.Accept();
      ASSERT_TRUE(second.Valid());
      client_.Close();
      EXPECT_EQ(ReadAll(second.Get()), "");
    }
  }
}

// While a block waits for room the window's events run, and a disconnect there ends the
// transfer as one between blocks does.
TEST_F(SenderTest, DisconnectWhileABlockWaitsEndsTheTransfer) {
  SilentListener silent;
  Connect(silent.PortText());
  log_.clear();
  const std::size_t size = 16 * 1024 * 1024;
  const std::string path = dir_.MakeFile("stalled.bin", PatternBytes(size));
  // Pauses that find the gauge where the last one left it are waits for room.
  std::size_t lastProgress = 0;
  int waits = 0;
  pause_ = [&](int) {
    waits = progress_.size() == lastProgress ? waits + 1 : 0;
    lastProgress = progress_.size();
    if (waits == 5) client_.Close();
  };
  Send(path);
  EXPECT_EQ(waits, 5);
  ASSERT_GE(log_.size(), 2u);
  EXPECT_EQ(Lines(log_.end() - 2, log_.end()), Lines({Disconnected, Cancelled}));
  EXPECT_LT(progress_.back().first, std::int64_t(size));
}

// --- One message at a time ----------------------------------------------------------------

TEST_F(SenderTest, MessagesStartedInsideAFileAreRefused) {
  const std::size_t size = 64 * 1024;
  const std::string content = PatternBytes(size);
  const std::string path = dir_.MakeFile("first.bin", content);
  const std::string refusal = "# A file is being sent; wait until it ends";
  Collect();
  MessageSender sender(client_, Events());
  AtFirstPause([&] {
    EXPECT_TRUE(sender.RefusedAndLogged());
    sender.SendLine("second");
    sender.SendFile(path);
  });
  sender.SendFile(path);
  EXPECT_EQ(log_, Join({SentFileHeaderLog("first.bin", size),
                        {refusal, refusal, refusal},
                        SentFileEndLog("first.bin")}));
  EXPECT_FALSE(sender.RefusedAndLogged());
  EXPECT_TRUE(Received() == FileMessageHeader("first.bin", size) + content);
}

// A line too long for the peer's buffers waits like a block: the window's events run, other
// messages are refused, and a disconnect ends it with the count -1.
TEST_F(SenderTest, LineThatWaitsRefusesOthersAndEndsOnDisconnect) {
  SilentListener silent;
  Connect(silent.PortText());
  log_.clear();
  const std::string text(16 * 1024 * 1024, 'x');
  const std::string refusal = "# A line is being sent; wait until it ends";
  MessageSender sender(client_, Events());
  AtFirstPause([&] {
    sender.SendLine("second");
    sender.SendFile(dir_.MakeFile("second.bin", "2"));
    client_.Close();
  });
  sender.SendLine(text);
  ASSERT_EQ(log_.size(), 8u);
  EXPECT_EQ(log_[0], OpenBlock);
  EXPECT_TRUE(log_[1] == "| Send string '" + text + "'");
  EXPECT_EQ(Lines(log_.begin() + 2, log_.end()),
            Lines({refusal, refusal, Disconnected, "| Send bytes: '-1'",
                   "| Send length: " + std::to_string(text.size()), CloseBlock}));
  EXPECT_EQ(pauses_, 1);
}

}  // namespace
