#include "common/core/tcp_connection.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <future>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "common/core/host_lookup.h"
#include "common/core/text.h"
#include "tests/support/hang_guard.h"
#include "tests/support/loopback.h"
#include "tests/support/name_databases.h"
#include "tests/support/private_name_server.h"
#include "tests/support/process_probe.h"
#include "tests/support/stalled_peers.h"
#include "tests/support/temp_dir.h"

// Long texts print as their length and a short head, so a failure stays readable.
void PrintTo(const TextLine& line, std::ostream* out) {
  static const char* const names[] = {"Whole", "Ended", "TooLong"};
  *out << names[static_cast<int>(line.status)] << " (" << line.text.size() << " bytes) "
       << ::testing::PrintToString(line.text.substr(0, 60)) << (line.text.size() > 60 ? "..." : "");
}

void PrintTo(const ConnectResult& result, std::ostream* out) {
  static const char* const names[] = {"Connected", "BadPort",   "NoAddress",  "Failed",
                                      "TimedOut",  "Cancelled", "LookupsBusy"};
  *out << names[static_cast<int>(result.outcome)];
  if (!result.failure.IsOk()) *out << " (" << result.failure.Message() << ")";
}

namespace {

using namespace std::chrono_literals;

// Long enough that only a hung operation ever reaches it.

TextLine Whole(std::string text) { return {std::move(text), LineStatus::Whole}; }
TextLine Ended(std::string text = {}) { return {std::move(text), LineStatus::Ended}; }
const TextLine TooLong{{}, LineStatus::TooLong};

// The result of work running on another thread, or a failure once HangLimit passes; then
// unhang() runs so that the thread can end.
template <typename T>
T Await(std::future<T>& result, const std::function<void()>& unhang) {
  if (result.wait_for(HangLimit) != std::future_status::ready) {
    ADD_FAILURE() << "operation still blocked after the hang guard";
    unhang();
  }
  return result.get();
}

// n bytes of all values, with no CR directly before an LF, so that no line end occurs.
std::string TextWithoutLineEnd(std::size_t n) {
  std::string text(n, '\0');
  std::uint32_t state = 12345;
  for (std::size_t i = 0; i < n; ++i) {
    state = state * 1103515245u + 12345u;
    text[i] = static_cast<char>(state >> 24);
    if (text[i] == '\n' && i > 0 && text[i - 1] == '\r') text[i] = 'n';
  }
  return text;
}

enum class PeerEnd { StaysOpen, Closes, Resets };

void EndPeer(UniqueFd& peer, PeerEnd end) {
  if (end == PeerEnd::Closes) peer.Reset();
  if (end == PeerEnd::Resets) ResetConnection(peer);
}

// --- Reading lines -----------------------------------------------------------------------

struct LineCase {
  const char* name;
  std::vector<std::string> pieces;  // each arrives in a receive of its own
  PeerEnd end;
  std::vector<TextLine> expected;  // one ReadTextLine each
};

// What a send gave, as a count: its bytes when Sent, else -1.
ssize_t Count(const SendResult& result) {
  return result.outcome == SendOutcome::Sent ? static_cast<ssize_t>(result.bytes) : -1;
}

TEST(ReadTextLineTest, EndsAtTheFirstLineEndHoweverTheBytesArrive) {
  const std::vector<LineCase> cases = {
      {"line in one read", {"Test line\r\n"}, PeerEnd::StaysOpen, {Whole("Test line")}},
      {"CR and LF in separate reads",
       {"Test line\r", "\n"},
       PeerEnd::StaysOpen,
       {Whole("Test line")}},
      {"LF starts a read that holds the next line",
       {"abc\r", "\nxyz\r\n"},
       PeerEnd::StaysOpen,
       {Whole("abc"), Whole("xyz")}},
      {"one byte per read",
       OneBytePieces("line\r\nTest line\r\n"),
       PeerEnd::StaysOpen,
       {Whole("line"), Whole("Test line")}},
      {"empty line", {"\r\n"}, PeerEnd::StaysOpen, {Whole("")}},
      {"lone CR and lone LF are text",
       {"a\rb\nc\n\r\r\n"},
       PeerEnd::StaysOpen,
       {Whole("a\rb\nc\n\r")}},
      {"CR ending a read, then no LF", {"a\r", "b\r\n"}, PeerEnd::StaysOpen, {Whole("a\rb")}},
      {"CR ending a read, then CR LF", {"a\r", "\r\n"}, PeerEnd::StaysOpen, {Whole("a\r")}},
      {"LF ending a read, then CR LF", {"a\n", "\r\n"}, PeerEnd::StaysOpen, {Whole("a\n")}},
      {"NUL and high bytes are text",
       {std::string("a\0\xff", 3) + "\r\n"},
       PeerEnd::StaysOpen,
       {Whole(std::string("a\0\xff", 3))}},
      {"peer closes mid-line", {"Test li"}, PeerEnd::Closes, {Ended("Test li")}},
      {"peer closes after a CR", {"abc\r"}, PeerEnd::Closes, {Ended("abc\r")}},
      {"peer resets mid-line", {"Test li"}, PeerEnd::Resets, {Ended("Test li")}},
      {"peer closes between lines", {"a\r\n"}, PeerEnd::Closes, {Whole("a"), Ended()}},
      {"peer closes before sending", {}, PeerEnd::Closes, {Ended()}},
      {"closed stays closed", {}, PeerEnd::Closes, {Ended(), Ended()}},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    WatchedPair pair = MakeWatchedPair();
    auto read = std::async(std::launch::async, [&] {
      std::vector<TextLine> lines;
      for (std::size_t i = 0; i < c.expected.size(); ++i)
        lines.push_back(pair.accepted->ReadTextLine());
      return lines;
    });
    EXPECT_TRUE(WriteInSeparateReads(pair, c.pieces));
    EndPeer(pair.peer, c.end);
    EXPECT_EQ(Await(read, [&] { ResetConnection(pair.peer); }), c.expected);
  }
}

struct LongLineCase {
  const char* name;
  std::size_t length;
};

TEST(ReadTextLineTest, ReadsLongLinesWholeAndKeepsWhatFollows) {
  const std::vector<LongLineCase> cases = {
      {"one byte short of the read-ahead", TcpConnection::ReadAheadSize - 1},
      {"exactly the read-ahead", TcpConnection::ReadAheadSize},
      {"1 MiB", 1024 * 1024},
      {"several read-aheads and a bit", 3 * TcpConnection::ReadAheadSize + 17},
  };
  for (const LongLineCase& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackPair pair = MakeLoopbackPair();
    const std::string text = TextWithoutLineEnd(c.length);
    const std::string stream = text + "\r\nline\r\n";
    auto write = std::async(std::launch::async, [&] { return WriteAll(pair.peer.Get(), stream); });
    const TextLine first = pair.accepted->ReadTextLine();
    EXPECT_EQ(first.status, LineStatus::Whole);
    EXPECT_TRUE(first.text == text) << "got " << first.text.size() << " bytes";
    EXPECT_EQ(pair.accepted->ReadTextLine(), Whole("line"));
    EXPECT_TRUE(Await(write, [&] { pair.accepted->Interrupt(); }));
  }
}

struct LimitCase {
  const char* name;
  std::size_t maxLength;
  std::vector<std::string> pieces;
  TextLine expected;
};

// The peer never closes: a line past the limit must come back without waiting for more.
TEST(ReadTextLineTest, GivesUpOnLinesPastTheLimit) {
  const std::vector<LimitCase> cases = {
      {"exactly the limit", 4, {"abcd\r\n"}, Whole("abcd")},
      {"exactly the limit, CR and LF in separate reads", 4, {"abcd\r", "\n"}, Whole("abcd")},
      {"one past the limit with its line end", 4, {"abcde\r\n"}, TooLong},
      {"one past the limit, no line end yet", 4, {"abcde"}, TooLong},
      {"the limit, then a CR that turns out to be text", 4, {"abcd\r", "x"}, TooLong},
      {"past the limit over several reads", 4, {"ab", "cd", "e"}, TooLong},
      {"limit 0 takes an empty line", 0, {"\r\n"}, Whole("")},
      {"limit 0 refuses one byte", 0, {"a"}, TooLong},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.name);
    WatchedPair pair = MakeWatchedPair();
    auto read =
        std::async(std::launch::async, [&] { return pair.accepted->ReadTextLine(c.maxLength); });
    EXPECT_TRUE(WriteInSeparateReads(pair, c.pieces));
    EXPECT_EQ(Await(read, [&] { ResetConnection(pair.peer); }), c.expected);
  }
}

// A peer streaming without a line end gets cut off soon after the limit; the line is not
// collected further, and what was taken stays within the limit and one read-ahead. The line
// is more than the socket buffers of both ends hold, so that the writer is still waiting when
// the read gives up; what the connection took is what the socket no longer holds.
TEST(ReadTextLineTest, StopsTakingBytesOfAnEndlessLine) {
  constexpr std::size_t limit = 1024 * 1024;
  LoopbackPair pair = MakeLoopbackPair();
  const std::string endless = TextWithoutLineEnd(64 * limit);
  auto write = std::async(std::launch::async, [&] {
    const bool written = WriteAll(pair.peer.Get(), endless);
    pair.peer.Reset();
    return written;
  });
  auto read = std::async(std::launch::async, [&] { return pair.accepted->ReadTextLine(limit); });
  EXPECT_EQ(Await(read, [&] { pair.accepted->Interrupt(); }), TooLong);
  const std::size_t taken = endless.size() - ReadAll(pair.accepted->Descriptor()).size();
  EXPECT_GT(taken, limit);
  EXPECT_LE(taken, limit + 1 + TcpConnection::ReadAheadSize);
  EXPECT_TRUE(Await(write, [&] { pair.accepted->Interrupt(); }));
}

TEST(ReadTextLineTest, GivesEmptyTextAtOnceWhenNotActive) {
  TcpConnection neverOpened;
  EXPECT_EQ(neverOpened.ReadTextLine(), Ended());
  LoopbackPair pair = MakeLoopbackPair();
  ASSERT_TRUE(WriteAll(pair.peer.Get(), "line\r\nmore\r\n"));
  ASSERT_EQ(pair.accepted->ReadTextLine(), Whole("line"));
  pair.accepted->Close();
  EXPECT_EQ(pair.accepted->ReadTextLine(), Ended());
}

// --- Messages: lines and content bytes mixed ---------------------------------------------

struct BurstCase {
  const char* name;
  std::vector<std::string> pieces;
};

// Reads a file message of 5 content bytes and then a text line message, the way a session
// does: lines with ReadTextLine, content with ReadWithin of what is still missing.
std::vector<std::string> ReadFileThenLine(TcpConnection& connection) {
  std::vector<std::string> got;
  for (int i = 0; i < 3; ++i) got.push_back(connection.ReadTextLine().text);
  std::string content;
  char buffer[5];
  while (content.size() < 5) {
    const ContentRead read = connection.ReadWithin(buffer, 5 - content.size(), HangLimit);
    if (read.arrival != Arrival::Bytes) break;
    content.append(buffer, read.bytes);
  }
  got.push_back(content);
  for (int i = 0; i < 2; ++i) got.push_back(connection.ReadTextLine().text);
  return got;
}

TEST(MessageStreamTest, ContentIsCutExactlyAndTheNextMarkerSurvives) {
  const std::string stream = "file\r\na.txt\r\n5\r\nHE\r\nOline\r\nTest line\r\n";
  const std::vector<BurstCase> cases = {
      {"both messages in one read", {stream}},
      {"content and next message in one read",
       {"file\r\na.txt\r\n5\r\n", "HE\r\nOline\r\nTest line\r\n"}},
      {"content split from the next marker",
       {"file\r\na.txt\r\n5\r\nHE\r\nO", "line\r\nTest line\r\n"}},
      {"one byte per read", OneBytePieces(stream)},
  };
  const std::vector<std::string> expected = {"file", "a.txt", "5", "HE\r\nO", "line", "Test line"};
  for (const BurstCase& c : cases) {
    SCOPED_TRACE(c.name);
    WatchedPair pair = MakeWatchedPair();
    auto read = std::async(std::launch::async, [&] { return ReadFileThenLine(*pair.accepted); });
    EXPECT_TRUE(WriteInSeparateReads(pair, c.pieces));
    EXPECT_EQ(Await(read, [&] { ResetConnection(pair.peer); }), expected);
    char byte;
    EXPECT_EQ(pair.accepted->ReadWithin(&byte, 1, 0ms), ContentRead{Arrival::Nothing})
        << "nothing of the stream is left over";
  }
}

// --- ReadWithin ----------------------------------------------------------------------------

TEST(ReadWithinTest, HandsOutTheReadAheadWithoutWaitingForMore) {
  LoopbackPair pair = MakeLoopbackPair();
  ASSERT_TRUE(WriteAll(pair.peer.Get(), "a\r\nxyz"));
  ASSERT_EQ(pair.accepted->ReadTextLine(), Whole("a"));
  char buffer[100];
  ASSERT_EQ(pair.accepted->ReadWithin(buffer, 2, HangLimit), (ContentRead{Arrival::Bytes, 2}));
  EXPECT_EQ(std::string(buffer, 2), "xy");
  // Asks for more than is left: gets the one byte at once, the peer sends nothing more.
  ASSERT_EQ(pair.accepted->ReadWithin(buffer, sizeof buffer, HangLimit),
            (ContentRead{Arrival::Bytes, 1}));
  EXPECT_EQ(buffer[0], 'z');
}

struct LargeReadCase {
  const char* name;
  std::string before;  // read as a line first, leaving the rest in the read-ahead
};

// Reads of a read-ahead or more go straight to the socket once the read-ahead is empty.
TEST(ReadWithinTest, LargeReadsGetEveryByteInOrder) {
  const std::vector<LargeReadCase> cases = {
      {"straight after connecting", ""},
      {"after a line, with bytes left in the read-ahead", "size\r\n"},
  };
  for (const LargeReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackPair pair = MakeLoopbackPair();
    const std::string content = TextWithoutLineEnd(4 * TcpConnection::ReadAheadSize + 3);
    const std::string stream = c.before + content;
    auto write = std::async(std::launch::async, [&] { return WriteAll(pair.peer.Get(), stream); });
    if (!c.before.empty()) {
      EXPECT_EQ(pair.accepted->ReadTextLine(), Whole("size"));
    }
    std::string received;
    std::vector<char> buffer(2 * TcpConnection::ReadAheadSize);
    while (received.size() < content.size()) {
      const std::size_t wanted = std::min(buffer.size(), content.size() - received.size());
      const ContentRead read = pair.accepted->ReadWithin(buffer.data(), wanted, HangLimit);
      ASSERT_EQ(read.arrival, Arrival::Bytes);
      received.append(buffer.data(), read.bytes);
    }
    EXPECT_TRUE(received == content);
    EXPECT_TRUE(Await(write, [] {}));
  }
}

// Also bytes that a read-ahead held once the socket has gone.
TEST(ReadWithinTest, EndsAtOnceWithoutASocket) {
  char buffer[16];
  TcpConnection neverOpened;
  EXPECT_EQ(neverOpened.ReadWithin(buffer, sizeof buffer, HangLimit), ContentRead{Arrival::Ended});
  LoopbackPair pair = MakeLoopbackPair();
  ASSERT_TRUE(WriteAll(pair.peer.Get(), "a\r\nleft over"));
  ASSERT_EQ(pair.accepted->ReadTextLine(), Whole("a"));
  pair.accepted->Close();
  EXPECT_EQ(pair.accepted->ReadWithin(buffer, sizeof buffer, HangLimit),
            ContentRead{Arrival::Ended});
}

struct WaitCase {
  const char* name;
  std::function<void(LoopbackPair&)> arrange;
  std::chrono::milliseconds wait;
  // Ended must come from the socket, before the time runs out.
  Arrival expected;
};

TEST(ReadWithinTest, TellsBytesFromEndsAndTimeOuts) {
  const std::vector<WaitCase> cases = {
      {"bytes arrived", [](LoopbackPair& p) { EXPECT_TRUE(WriteAll(p.peer.Get(), "x")); }, 5s,
       Arrival::Bytes},
      {"nothing arrives", [](LoopbackPair&) {}, 50ms, Arrival::Nothing},
      {"peer closed", [](LoopbackPair& p) { p.peer.Reset(); }, 5s, Arrival::Ended},
      {"peer reset", [](LoopbackPair& p) { ResetConnection(p.peer); }, 5s, Arrival::Ended},
      {"urgent data",
       [](LoopbackPair& p) { EXPECT_EQ(::send(p.peer.Get(), "!", 1, MSG_OOB | MSG_NOSIGNAL), 1); },
       5s, Arrival::Ended},
      {"bytes left after a line, peer closed since",
       [](LoopbackPair& p) {
         EXPECT_TRUE(WriteAll(p.peer.Get(), "a\r\nb"));
         EXPECT_EQ(p.accepted->ReadTextLine(), Whole("a"));
         p.peer.Reset();
       },
       5s, Arrival::Bytes},
      {"shut down from another thread", [](LoopbackPair& p) { p.accepted->Interrupt(); }, 5s,
       Arrival::Ended},
      {"not active", [](LoopbackPair& p) { p.accepted->Close(); }, 5s, Arrival::Ended},
  };
  for (const WaitCase& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackPair pair = MakeLoopbackPair();
    c.arrange(pair);
    const auto start = std::chrono::steady_clock::now();
    auto wait = std::async(std::launch::async, [&] {
      char buffer[16];
      const ContentRead read = pair.accepted->ReadWithin(buffer, sizeof buffer, c.wait);
      EXPECT_EQ(read.bytes > 0, read.arrival == Arrival::Bytes);
      return read.arrival;
    });
    EXPECT_EQ(Await(wait, [&] { ResetConnection(pair.peer); }), c.expected);
    if (c.expected == Arrival::Ended) {
      EXPECT_LT(std::chrono::steady_clock::now() - start, c.wait / 2 + 1ms);
    }
  }
}

// Content read straight from the socket must not swallow the message after it.
TEST(ReadWithinTest, TakesTheReadAheadFirstThenNoMoreThanAskedFromTheSocket) {
  LoopbackPair pair = MakeLoopbackPair();
  ASSERT_TRUE(WriteAll(pair.peer.Get(), "a\r\nbc"));
  ASSERT_EQ(pair.accepted->ReadTextLine(), Whole("a"));
  char buffer[16];
  ASSERT_EQ(pair.accepted->ReadWithin(buffer, sizeof buffer, HangLimit),
            (ContentRead{Arrival::Bytes, 2}));
  EXPECT_EQ(std::string(buffer, 2), "bc");

  ASSERT_TRUE(WriteAll(pair.peer.Get(), "defghnext\r\n"));
  std::string content;
  while (content.size() < 5) {
    const ContentRead read = pair.accepted->ReadWithin(buffer, 5 - content.size(), HangLimit);
    ASSERT_EQ(read.arrival, Arrival::Bytes);
    content.append(buffer, read.bytes);
  }
  EXPECT_EQ(content, "defgh");
  EXPECT_EQ(pair.accepted->ReadTextLine(), Whole("next"));
}

// The count that tells a peer still sending, while loss keeps its bytes from being read.
TEST(DataSegmentsInTest, CountsEachSegmentWithDataOnly) {
  LoopbackPair pair = MakeLoopbackPair();
  const std::optional<std::uint32_t> before = pair.accepted->DataSegmentsIn();
  ASSERT_TRUE(before.has_value());
  for (const char* piece : {"a", "b", "c"}) {
    ASSERT_TRUE(WriteAll(pair.peer.Get(), piece));
    char byte;
    ASSERT_EQ(pair.accepted->ReadWithin(&byte, 1, HangLimit), (ContentRead{Arrival::Bytes, 1}));
  }
  EXPECT_EQ(pair.accepted->DataSegmentsIn(), *before + 3);
  pair.accepted->Close();
  EXPECT_EQ(pair.accepted->DataSegmentsIn(), std::nullopt);
}

// --- What a line takes of the stream ---------------------------------------------------------

struct SplitCase {
  const char* name;
  std::vector<std::string> pieces;
  std::string after;  // what the next read finds
};

// However the bytes were split, a line takes exactly itself and its end from the stream.
TEST(ReadTextLineTest, TakesExactlyTheLineHoweverItWasSplit) {
  const std::string message = "line\r\nTest line\r\n";
  const std::vector<SplitCase> cases = {
      {"whole message in one read", {message}, ""},
      {"one byte per read", OneBytePieces(message), ""},
      {"split inside the marker's line end", {"line\r", "\nTest line\r\n"}, ""},
      {"split inside the text's line end", {"line\r\nTest line\r", "\n"}, ""},
      {"split after the marker", {"line\r\n", "Test line\r\n"}, ""},
      {"next marker in the same read", {message + "file\r\n"}, "file\r\n"},
  };
  const std::vector<TextLine> expected = {Whole("line"), Whole("Test line")};
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.name);
    WatchedPair pair = MakeWatchedPair();
    auto read = std::async(std::launch::async, [&] {
      std::vector<TextLine> lines;
      for (int i = 0; i < 2; ++i) lines.push_back(pair.accepted->ReadTextLine());
      return lines;
    });
    EXPECT_TRUE(WriteInSeparateReads(pair, c.pieces));
    EXPECT_EQ(Await(read, [&] { ResetConnection(pair.peer); }), expected);
    std::string after;
    char buffer[64];
    for (;;) {
      const ContentRead got = pair.accepted->ReadWithin(buffer, sizeof buffer, 0ms);
      if (got.arrival != Arrival::Bytes) break;
      after.append(buffer, got.bytes);
    }
    EXPECT_EQ(after, c.after);
  }
}

// --- Sending ---------------------------------------------------------------------------------

struct SendCase {
  const char* name;
  std::string text;
};

TEST(SendTextLineTest, PutsTheTextAndOneLineEndOnTheWire) {
  const std::vector<SendCase> cases = {
      {"plain text", "Test line"},
      {"empty text", ""},
      {"lone CR and LF", "a\rb\n"},
      {"NUL and high bytes", std::string("\0\x80\xff", 3)},
      {"larger than the socket takes at once", TextWithoutLineEnd(4 * 1024 * 1024)},
  };
  for (const SendCase& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackPair pair = MakeLoopbackPair();
    auto wire = std::async(std::launch::async, [&] { return ReadAll(pair.peer.Get()); });
    EXPECT_EQ(Count(pair.accepted->SendTextLine(c.text)), static_cast<ssize_t>(c.text.size() + 2));
    pair.accepted->Close();
    EXPECT_TRUE(Await(wire, [] {}) == c.text + "\r\n");
  }
}

TEST(SendTextLineTest, TextLineMessageTakesSixPlusTextPlusTwoBytes) {
  LoopbackPair pair = MakeLoopbackPair();
  EXPECT_EQ(Count(pair.accepted->SendTextLine("line")), 6);
  EXPECT_EQ(Count(pair.accepted->SendTextLine("Test line")), 11);
  pair.accepted->Close();
  EXPECT_EQ(ReadAll(pair.peer.Get()), "line\r\nTest line\r\n");
}

TEST(SendBytesTest, SendsExactlyTheBytes) {
  LoopbackPair pair = MakeLoopbackPair();
  const std::string block = TextWithoutLineEnd(4096);
  EXPECT_EQ(Count(pair.accepted->SendBytes(block.data(), block.size())), 4096);
  EXPECT_EQ(Count(pair.accepted->SendBytes(block.data(), 0)), 0);
  pair.accepted->Close();
  EXPECT_TRUE(ReadAll(pair.peer.Get()) == block);
}

TEST(SendTest, FailsWhenNotActive) {
  TcpConnection neverOpened;
  EXPECT_EQ(Count(neverOpened.SendTextLine("line")), -1);
  EXPECT_EQ(Count(neverOpened.SendBytes("x", 1)), -1);
  LoopbackPair pair = MakeLoopbackPair();
  pair.accepted->Close();
  EXPECT_EQ(Count(pair.accepted->SendTextLine("line")), -1);
  EXPECT_EQ(Count(pair.accepted->SendBytes("x", 1)), -1);
}

struct GonePeerCase {
  const char* name;
  PeerEnd end;
};

// Without care the failing send raises SIGPIPE, which ends the whole test program.
TEST(SendTest, PeerThatHasGoneGivesMinusOneAndNoSignal) {
  const std::vector<GonePeerCase> cases = {
      {"peer closed", PeerEnd::Closes},
      {"peer reset", PeerEnd::Resets},
  };
  for (const GonePeerCase& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackPair pair = MakeLoopbackPair();
    EndPeer(pair.peer, c.end);
    // The first sends may still be taken; the peer's reset then fails the later ones.
    ssize_t sent = 0;
    for (int attempt = 0; attempt < 1000 && sent >= 0; ++attempt) {
      sent = Count(pair.accepted->SendTextLine("Test line"));
      if (sent >= 0) std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(sent, -1);
    EXPECT_TRUE(pair.accepted->Connected());
  }
}

TEST(SendTest, SocketThatNeverConnectedGivesMinusOneAndNoSignal) {
  RefusingPort refusing;
  TcpConnection client;
  client.SetRemoteHost("127.0.0.1");
  client.SetRemotePort(refusing.PortText());
  (void)client.Connect();
  ASSERT_TRUE(client.HasSocket());
  EXPECT_EQ(Count(client.SendTextLine("line")), -1);
  EXPECT_EQ(Count(client.SendBytes("x", 1)), -1);
}

// --- Connect and Close -----------------------------------------------------------------------

// A client-side connection to host and port.
struct Client {
  Client(std::string host, std::string port) {
    connection.SetRemoteHost(std::move(host));
    connection.SetRemotePort(std::move(port));
  }
  TcpConnection connection;
};

std::string Hexadecimal(std::uint16_t port) {
  char text[8];
  std::snprintf(text, sizeof text, "$%X", port);
  return text;
}

struct OpenCase {
  const char* name;
  std::string host;
  std::function<std::string(std::uint16_t)> port;
};

TEST(ConnectTest, ConnectsAndKeepsTheTextsAsTyped) {
  const auto decimal = [](std::uint16_t port) { return std::to_string(port); };
  const std::vector<OpenCase> cases = {
      {"dotted address", "127.0.0.1", decimal},
      {"host name", "localhost", decimal},
      {"hexadecimal port", "127.0.0.1", Hexadecimal},
      {"port beyond 16 bits", "localhost",
       [](std::uint16_t port) { return std::to_string(port + 65536); }},
  };
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.host == "localhost" && SkipRowWithoutLocalhost(c.name)) continue;
    LoopbackServer server;
    const std::string port = c.port(server.Port());
    Client client(c.host, port);
    (void)client.connection.Connect();
    EXPECT_TRUE(client.connection.Connected());
    EXPECT_TRUE(client.connection.HasSocket());
    EXPECT_EQ(client.connection.RemoteHost(), c.host);
    EXPECT_EQ(client.connection.RemotePort(), port);
    UniqueFd accepted = server.Accept();
    ASSERT_TRUE(accepted.Valid());
    EXPECT_EQ(Count(client.connection.SendTextLine("line")), 6);
    client.connection.Close();
    EXPECT_EQ(ReadAll(accepted.Get()), "line\r\n");
  }
}

struct FailedOpenCase {
  const char* name;
  std::string host;
  std::function<std::string(const LoopbackServer&, const RefusingPort&)> port;
  ConnectResult expected;
};

// Every one of these fails without a word, leaving the socket made for the attempt; the
// result tells why.
TEST(ConnectTest, FailsSilentlyWhenThereIsNothingToConnectTo) {
  const auto listening = [](const LoopbackServer& server, const RefusingPort&) {
    return server.PortText();
  };
  const ConnectResult noAddress{ConnectOutcome::NoAddress};
  const ConnectResult refused{ConnectOutcome::Failed, Status::FromErrno(ECONNREFUSED)};
  const std::vector<FailedOpenCase> cases = {
      // A resolver would take "127.1" and "2130706433" for 127.0.0.1 and connect.
      {"digit-led short dotted form", "127.1", listening, noAddress},
      {"digit-led decimal number", "2130706433", listening, noAddress},
      {"digit-led, too many parts", "1.2.3.4.5", listening, noAddress},
      {"digit-led, letters after the address", "127.0.0.1x", listening, noAddress},
      {"digit-led, then letters", "1abc", listening, noAddress},
      {"nobody listens on the port", "127.0.0.1",
       [](const LoopbackServer&, const RefusingPort& refusing) { return refusing.PortText(); },
       refused},
      {"empty port", "127.0.0.1",
       [](const LoopbackServer&, const RefusingPort&) { return std::string(); }, refused},
  };
  for (const FailedOpenCase& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server;
    RefusingPort refusing;
    Client client(c.host, c.port(server, refusing));
    EXPECT_EQ(client.connection.Connect(), c.expected);
    EXPECT_TRUE(client.connection.HasSocket());
    EXPECT_FALSE(client.connection.Connected());
    client.connection.Close();
    EXPECT_FALSE(client.connection.HasSocket());
  }
}

// A name that the name server does not know, asked of one on a loopback of the test's own.
TEST(ConnectTest, NameThatDoesNotResolveFailsSilently) {
  const std::optional<std::string> seen = RunWithNameServer(NameServer::Absent, [] {
    LoopbackServer server;
    Client client("no-such-host.invalid", server.PortText());
    const ConnectResult result = client.connection.Connect();
    return testing::PrintToString(result) +
           (client.connection.HasSocket() && !client.connection.Connected() ? ", silent"
                                                                            : ", not silent");
  });
  if (!seen) GTEST_SKIP() << "a name server of the test's own needs root";
  EXPECT_EQ(*seen, "NoAddress, silent");
}

struct BadPortCase {
  const char* name;
  std::string port;
};

TEST(ConnectTest, PortThatIsNeitherServiceNorNumberMakesNoSocket) {
  const std::vector<BadPortCase> cases = {
      {"letters", "abc"},
      {"digits then a letter", "4443x"},
      {"beyond 32 bits", "99999999999"},
  };
  for (const BadPortCase& c : cases) {
    SCOPED_TRACE(c.name);
    Client client("127.0.0.1", c.port);
    EXPECT_EQ(client.connection.Connect(),
              (ConnectResult{ConnectOutcome::BadPort,
                             Status::Refused("'" + c.port + "' is not a valid integer value")}));
    EXPECT_FALSE(client.connection.HasSocket());
    EXPECT_FALSE(client.connection.Connected());
  }
}

TEST(ConnectTest, ConnectsAfterAFailedAttemptOnceThePortIsRight) {
  if (const auto why = WhyLocalhostDoesNotResolve()) GTEST_SKIP() << *why;
  LoopbackServer server;
  Client client("localhost", "abc");
  EXPECT_EQ(client.connection.Connect().outcome, ConnectOutcome::BadPort);
  client.connection.SetRemotePort(server.PortText());
  (void)client.connection.Connect();
  EXPECT_TRUE(client.connection.Connected());
}

// A second Connect drops the first connection and starts from nothing: bytes
// the first one had taken in and its count are gone.
TEST(ConnectTest, OpeningAgainStartsAFreshConnection) {
  LoopbackServer server;
  Client client("127.0.0.1", server.PortText());
  (void)client.connection.Connect();
  UniqueFd first = server.Accept();
  ASSERT_TRUE(WriteAll(first.Get(), "abc\r\nleft over"));
  ASSERT_EQ(client.connection.ReadTextLine(), Whole("abc"));

  (void)client.connection.Connect();
  EXPECT_TRUE(SeesEnd(first.Get()));
  UniqueFd second = server.Accept();
  ASSERT_TRUE(second.Valid());
  char buffer[16];
  EXPECT_EQ(client.connection.ReadWithin(buffer, sizeof buffer, 50ms),
            ContentRead{Arrival::Nothing});
  ASSERT_TRUE(WriteAll(second.Get(), "new\r\n"));
  EXPECT_EQ(client.connection.ReadTextLine(), Whole("new"));
}

TEST(CloseTest, ShutsDownAndReleasesOnce) {
  if (const auto why = WhyLocalhostDoesNotResolve()) GTEST_SKIP() << *why;
  LoopbackServer server;
  Client client("localhost", server.PortText());
  (void)client.connection.Connect();
  UniqueFd accepted = server.Accept();
  ASSERT_TRUE(client.connection.Connected());

  client.connection.Close();
  EXPECT_FALSE(client.connection.Connected());
  EXPECT_FALSE(client.connection.HasSocket());
  EXPECT_EQ(client.connection.RemoteHost(), "localhost");
  EXPECT_EQ(client.connection.RemotePort(), server.PortText());
  EXPECT_TRUE(SeesEnd(accepted.Get()));

  client.connection.Close();
}

// A peer that spoke, which the Server never does, still gets every byte sent before the close
// and then the end of the stream: the close takes the unread bytes away rather than reset.
TEST(CloseTest, PeerThatSpokeStillGetsEverythingSentBeforeTheClose) {
  LoopbackServer server;
  Client client("127.0.0.1", server.PortText());
  (void)client.connection.Connect();
  UniqueFd accepted = server.Accept();
  ASSERT_TRUE(WriteAll(accepted.Get(), "unread"));
  // Readable, and nothing read: the bytes stay unread in the socket.
  pollfd waiting{client.connection.Descriptor(), POLLIN, 0};
  ASSERT_EQ(::poll(&waiting, 1, 5000), 1);
  const std::string bytes = PatternBytes(4 * 1024 * 1024);
  auto received = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(100ms);
    return ReadAll(accepted.Get());
  });
  auto sent = std::async(std::launch::async, [&] {
    return Count(client.connection.SendBytes(bytes.data(), bytes.size()));
  });
  EXPECT_EQ(sent.get(), static_cast<ssize_t>(bytes.size()));
  client.connection.Close();
  EXPECT_TRUE(received.get() == bytes);
}

TEST(CloseTest, DoesNothingOnANeverOpenedConnection) {
  Client client("localhost", "4443");
  client.connection.Close();
  EXPECT_FALSE(client.connection.HasSocket());
}

TEST(CloseTest, AcceptedConnectionEndsForThePeer) {
  LoopbackPair pair = MakeLoopbackPair();
  ASSERT_TRUE(pair.accepted->HasSocket());
  ASSERT_TRUE(pair.accepted->Connected());
  const std::string host = pair.accepted->RemoteHost();
  pair.accepted->Close();
  EXPECT_FALSE(pair.accepted->HasSocket());
  EXPECT_FALSE(pair.accepted->Connected());
  EXPECT_EQ(pair.accepted->RemoteHost(), host);
  EXPECT_TRUE(SeesEnd(pair.peer.Get()));
}

TEST(CloseTest, DestroyingReleases) {
  LoopbackServer server;
  UniqueFd accepted;
  {
    TcpConnection connection;
    connection.SetRemoteHost("127.0.0.1");
    connection.SetRemotePort(server.PortText());
    (void)connection.Connect();
    ASSERT_TRUE(connection.Connected());
    accepted = server.Accept();
  }
  EXPECT_TRUE(SeesEnd(accepted.Get()));
}

// --- Interrupt -------------------------------------------------------------------------------

struct InterruptCase {
  const char* name;
  std::function<std::string(TcpConnection&)> blockedRead;  // what the read gave, as text
  std::string expected;
};

TEST(InterruptTest, EndsAReadBlockedOnAnotherThread) {
  const std::vector<InterruptCase> cases = {
      {"ReadTextLine", [](TcpConnection& c) { return testing::PrintToString(c.ReadTextLine()); },
       testing::PrintToString(Ended("par"))},
      {"ReadWithin",
       [](TcpConnection& c) {
         char buffer[16];
         (void)c.ReadWithin(buffer, 3, 1h);
         const ContentRead read = c.ReadWithin(buffer, sizeof buffer, 1h);
         return std::string(read.arrival == Arrival::Ended ? "ended" : "not ended");
       },
       "ended"},
  };
  for (const InterruptCase& c : cases) {
    SCOPED_TRACE(c.name);
    WatchedPair pair = MakeWatchedPair();
    auto read = std::async(std::launch::async, [&] { return c.blockedRead(*pair.accepted); });
    // Once the reader has taken these bytes it blocks for more, which never come.
    EXPECT_TRUE(WriteInSeparateReads(pair, {"par"}));
    pair.accepted->Interrupt();
    EXPECT_EQ(Await(read, [&] { ResetConnection(pair.peer); }), c.expected);
    EXPECT_TRUE(pair.accepted->HasSocket());
  }
}

// The descriptor number of a closed connection soon belongs to another socket, which a
// late Interrupt must leave alone.
TEST(InterruptTest, AfterCloseTouchesNoOtherSocket) {
  LoopbackPair closed = MakeLoopbackPair();
  WatchedPair other = MakeWatchedPair();
  closed.accepted->Close();
  // New descriptors take the lowest free numbers, the closed one's among them.
  std::vector<UniqueFd> aliases;
  for (int i = 0; i < 16; ++i) aliases.emplace_back(::fcntl(other.watch.Get(), F_DUPFD_CLOEXEC, 0));
  closed.accepted->Interrupt();
  TcpConnection neverOpened;
  neverOpened.Interrupt();
  ASSERT_TRUE(WriteAll(other.peer.Get(), "still here\r\n"));
  EXPECT_EQ(other.accepted->ReadTextLine(), Whole("still here"));
}

// --- Connects and sends that wait ----------------------------------------------------------

using Clock = std::chrono::steady_clock;

// A stop function asked every WaitSlice, and not in a busy loop, was asked at most this often.
std::int64_t MostCallsIn(Clock::duration waited) { return waited / TcpConnection::WaitSlice + 2; }

TEST(ConnectTest, GivesUpSilentlyWhenTheConnectGetsNoAnswerInTime) {
  FullBacklogListener full;
  Client client("127.0.0.1", full.PortText());
  int calls = 0;
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(client.connection.Connect(300ms,
                                      [&] {
                                        ++calls;
                                        return false;
                                      }),
            ConnectResult{ConnectOutcome::TimedOut});
  const Clock::duration waited = Clock::now() - start;
  EXPECT_GE(waited, 300ms);
  EXPECT_LT(waited, HangLimit);
  EXPECT_FALSE(client.connection.Connected());
  EXPECT_TRUE(client.connection.HasSocket());
  EXPECT_GE(calls, 1);
  EXPECT_LE(calls, MostCallsIn(waited));
  client.connection.Close();
}

// The socket waits for its connect without blocking; what follows must block as before.
TEST(ConnectTest, WithALimitConnectsAndLeavesReadsBlocking) {
  LoopbackServer server;
  Client client("127.0.0.1", server.PortText());
  (void)client.connection.Connect(HangLimit, [] { return false; });
  ASSERT_TRUE(client.connection.Connected());
  UniqueFd accepted = server.Accept();
  auto late = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(50ms);
    return WriteAll(accepted.Get(), "late\r\n");
  });
  EXPECT_EQ(client.connection.ReadTextLine(), Whole("late"));
  EXPECT_TRUE(late.get());
}

// A stop function that says so ends the wait for the connect at once, and drops it.
TEST(ConnectTest, StopTakesTheAttemptBack) {
  FullBacklogListener full;
  Client client("127.0.0.1", full.PortText());
  int calls = 0;
  const ConnectResult result = client.connection.Connect(HangLimit, [&] { return ++calls == 3; });
  EXPECT_EQ(result, ConnectResult{ConnectOutcome::Cancelled});
  EXPECT_EQ(calls, 3);
  EXPECT_FALSE(client.connection.Connected());
}

struct SlowLookupCase {
  const char* name;
  std::optional<std::chrono::milliseconds> limit;
  int stopAtCall;  // 0: the stop function never says so
  std::string expected;
};

// What a connect to a name that gets no answer did, as facts a test can compare whole.
std::string OpenUnansweredName(const SlowLookupCase& c) {
  Client client("unanswered.test", "4443");
  int calls = 0;
  const Clock::time_point start = Clock::now();
  const ConnectResult result =
      client.connection.Connect(c.limit, [&] { return ++calls == c.stopAtCall; });
  const Clock::duration waited = Clock::now() - start;
  const Clock::duration expectedWait =
      c.stopAtCall > 0 ? c.stopAtCall * TcpConnection::WaitSlice : Clock::duration(*c.limit);
  const bool inTime = waited >= expectedWait && waited < expectedWait + 1s;
  const bool throughout = calls >= c.stopAtCall &&
                          calls >= expectedWait / TcpConnection::WaitSlice / 2 &&
                          calls <= MostCallsIn(waited);
  return testing::PrintToString(result) +
         (inTime ? ", in time" : ", after " + std::to_string(waited / 1ms) + " ms") +
         (throughout ? ", asked throughout" : ", asked " + std::to_string(calls) + " times") +
         (client.connection.Connected() ? ", connected" : "");
}

// The resolver waits many seconds for a name server that does not answer, and nothing
// interrupts it. The lookup's wait is the connect's: the stop function is asked all through
// it, and it ends at the limit, or at once when the stop function takes the attempt back.
TEST(ConnectTest, LookupThatGetsNoAnswerEndsAtTheLimitOrWhenTakenBack) {
  const std::vector<SlowLookupCase> cases = {
      {"at the limit", 300ms, 0, "TimedOut, in time, asked throughout"},
      {"taken back, with a limit", HangLimit, 5, "Cancelled, in time, asked throughout"},
      {"taken back, without a limit", std::nullopt, 5, "Cancelled, in time, asked throughout"},
  };
  for (const SlowLookupCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<std::string> seen =
        RunWithNameServer(NameServer::Silent, [&c] { return OpenUnansweredName(c); });
    if (!seen) GTEST_SKIP() << "a name server of the test's own needs root";
    EXPECT_EQ(*seen, c.expected);
  }
}

// Every connect to a name that gets no answer leaves its lookup's thread behind until the
// resolver gives up. Once MaxThreads are left, a connect that needs a lookup ends at once,
// saying so, and adds no thread; one to an address still connects. When the resolver has
// given up on them (a second here), lookups start again.
TEST(ConnectTest, LookupsLeftBehindAreBounded) {
  const std::optional<std::string> seen = RunWithNameServer(
      NameServer::Silent,
      [] {
        const std::size_t threadsBefore = ThreadCountAtRest();
        std::string text;
        const auto open = [&](const std::string& host, const std::string& port) {
          Client client(host, port);
          const Clock::time_point start = Clock::now();
          const ConnectResult result = client.connection.Connect(50ms, [] { return false; });
          text +=
              testing::PrintToString(result) + (Clock::now() - start < 500ms ? "; " : " late; ");
          return result;
        };
        for (int i = 0; i < HostLookup::MaxThreads; ++i) (void)open("unanswered.test", "4443");
        (void)open("other.test", "4443");
        const std::size_t threadsLeft = ThreadCount() - threadsBefore;
        LoopbackServer server;
        (void)open("127.0.0.1", server.PortText());
        const Clock::time_point wait = Clock::now();
        while (open("unanswered.test", "4443").outcome == ConnectOutcome::LookupsBusy &&
               Clock::now() - wait < 10s)
          std::this_thread::sleep_for(100ms);
        const std::size_t lastBusy = text.rfind("LookupsBusy; ");
        return text.substr(0, text.find("; ", text.find("Connected")) + 2) + "... " +
               text.substr(lastBusy == std::string::npos ? 0 : lastBusy + 13) + "threads left " +
               std::to_string(threadsLeft);
      },
      1);
  if (!seen) GTEST_SKIP() << "a name server of the test's own needs root";
  EXPECT_EQ(*seen,
            "TimedOut; TimedOut; TimedOut; TimedOut; LookupsBusy; Connected; ... "
            "TimedOut; threads left 4");
}

// The peer reads only once the send has had to wait: the send waits for room and then
// delivers every byte, in order.
TEST(SendBytesTest, WaitsForRoomAndThenSendsEverythingInOrder) {
  LoopbackServer server;
  Client client("127.0.0.1", server.PortText());
  (void)client.connection.Connect();
  UniqueFd accepted = server.Accept();
  const std::string bytes = PatternBytes(16 * 1024 * 1024);
  auto received = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(100ms);
    return ReadAll(accepted.Get());
  });
  EXPECT_EQ(Count(client.connection.SendBytes(bytes.data(), bytes.size())),
            static_cast<ssize_t>(bytes.size()));
  client.connection.Close();
  EXPECT_TRUE(received.get() == bytes);
}

// A send that waits for a peer that reads nothing ends at once when another thread
// interrupts the connection, and so does every send after it, until a new socket is made.
TEST(SendBytesTest, InterruptEndsAWaitingSendAsCancelled) {
  SilentListener silent;
  LoopbackServer server;
  Client client("127.0.0.1", silent.PortText());
  (void)client.connection.Connect();
  const std::string bytes(16 * 1024 * 1024, 'x');
  auto sent = std::async(std::launch::async,
                         [&] { return client.connection.SendBytes(bytes.data(), bytes.size()); });
  EXPECT_EQ(sent.wait_for(200ms), std::future_status::timeout);
  client.connection.Interrupt();
  const SendResult result = Await(sent, [] {});
  EXPECT_EQ(result.outcome, SendOutcome::Cancelled);
  EXPECT_LT(result.bytes, bytes.size());
  EXPECT_EQ(client.connection.SendTextLine("more").outcome, SendOutcome::Cancelled);

  client.connection.SetRemotePort(server.PortText());
  ASSERT_EQ(client.connection.Connect().outcome, ConnectOutcome::Connected);
  UniqueFd accepted = server.Accept();
  EXPECT_EQ(Count(client.connection.SendTextLine("new")), 5);
  client.connection.Close();
  EXPECT_EQ(ReadAll(accepted.Get()), "new\r\n");
}

// The file's bytes from the offset, as many as asked or as the file has.
TEST(SendFileBytesTest, SendsTheFilesBytesFromTheOffset) {
  TempDir dir;
  const std::string content = PatternBytes(10000);
  const UniqueFd file(::open(dir.MakeFile("f.bin", content).c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(file.Valid());
  LoopbackPair pair = MakeLoopbackPair();
  EXPECT_EQ(pair.accepted->SendFileBytes(file.Get(), 100, 4096),
            (SendResult{SendOutcome::Sent, {}, 4096}));
  EXPECT_EQ(pair.accepted->SendFileBytes(file.Get(), 8000, 4096),
            (SendResult{SendOutcome::Sent, {}, 2000}));
  EXPECT_EQ(pair.accepted->SendFileBytes(file.Get(), 10000, 4096),
            (SendResult{SendOutcome::Sent, {}, 0}));
  pair.accepted->Close();
  EXPECT_TRUE(ReadAll(pair.peer.Get()) == content.substr(100, 4096) + content.substr(8000));
}

// What sendfile cannot take bytes from (a folder here) fails at once, before a byte, as a
// failure that says another way is needed; any other failure of it does not say so.
TEST(SendFileBytesTest, SaysWhenTheSystemCannotSendAFileThatWay) {
  TempDir dir;
  const UniqueFd folder(::open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(folder.Valid());
  LoopbackPair pair = MakeLoopbackPair();
  const SendResult cannot = pair.accepted->SendFileBytes(folder.Get(), 0, 4096);
  EXPECT_EQ(cannot.outcome, SendOutcome::Failed);
  EXPECT_TRUE(cannot.failure.IsNotSupported()) << cannot.failure.Message();
  EXPECT_EQ(cannot.bytes, 0u);
  const SendResult closed = pair.accepted->SendFileBytes(-1, 0, 4096);
  EXPECT_EQ(closed.outcome, SendOutcome::Failed);
  EXPECT_FALSE(closed.failure.IsNotSupported()) << closed.failure.Message();
  pair.accepted->Close();
  EXPECT_EQ(ReadAll(pair.peer.Get()), "");
}

}  // namespace
