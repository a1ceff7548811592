// The session over real loopback connections: a raw peer socket writes the bytes a client
// would, the session runs on its own thread and stores into a temporary directory.
#include "server/core/session.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/core/gauge.h"
#include "common/core/system_error.h"
#include "common/core/tcp_connection.h"
#include "server/core/file_registry.h"
#include "server/core/received_file.h"
#include "server/core/received_text.h"
#include "tests/support/locking_process.h"
#include "tests/support/loopback.h"
#include "tests/support/scoped_tmpfs.h"
#include "tests/support/session_fixture.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// ---------------------------------------------------------------------------------------
// The worked example and the message sequences of one connection.

// Typed out in full, once, so that the log blocks the other tests build
// (tests/support/messages.h) are seen beside the log as it reads.
TEST_F(SessionTest, LogsLineAndFileOfTheWorkedExample) {
  SessionRun run(settings, registry);
  const std::string peer = run.Peer();
  run.Send(LineMessage("Test line") + FileMessage("notes.txt", "hello notes"));
  run.ClosePeer();
  ASSERT_TRUE(run.Finish());

  EXPECT_EQ(run.Sink().Displayed(), (Lines{
                                        "<Accept> from " + peer,
                                        "|------------------------------",
                                        "| Accepted marker: 'line'",
                                        "| Received line: 'Test line'",
                                        "| Received bytes: 11",
                                        "| Received length: 9",
                                        "+------------------------------",
                                        "|------------------------------",
                                        "| Accepted marker: 'file'",
                                        "| File name: 'notes.txt'",
                                        "| File size: '11'",
                                        "| Receiving...",
                                        "| File 'notes.txt' received",
                                        "+------------------------------",
                                        peer + " disconected.",
                                    }));
  EXPECT_EQ(ReadFile(Downloads() / "notes.txt"), "hello notes");
  const std::vector<StoredFile> stored = run.Sink().Completions();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].folder + stored[0].name, fs::absolute(Downloads() / "notes.txt").string());
}

// Peer text as the connection reports it: the accepted connection's dotted address and port.
TEST_F(SessionTest, NamesThePeerByAddressAndPort) {
  SessionRun run(settings, registry);
  run.ClosePeer();
  ASSERT_TRUE(run.Finish());
  const Lines lines = run.Sink().Displayed();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "<Accept> from '127.0.0.1:" + run.RemotePort() + "'");
}

TEST_F(SessionTest, EndsWithTheDisconnectLineAtAMissingMarker) {
  struct Case {
    const char* name;
    std::string stream;
    bool peerCloses;
  };
  const Case cases[] = {
      {"peer closes at once", "", true},
      {"empty marker line while the peer stays", "\r\nline\r\nnever read\r\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionRun run(settings, registry);
    run.Send(c.stream);
    if (c.peerCloses) run.ClosePeer();
    ASSERT_TRUE(run.Finish());
    EXPECT_EQ(run.Sink().Displayed(), SessionLog(run.Peer(), {}));
  }
}

TEST_F(SessionTest, AbortsAtAnUnknownMarker) {
  struct Case {
    const char* name;
    std::string stream;
    std::string shownMarker;
    bool peerCloses = false;
  };
  const Case cases[] = {
      {"upper case line", "LINE\r\nText\r\n", "LINE"},
      {"capitalised file", "File\r\nx.txt\r\n1\r\nx", "File"},
      {"trailing blank", "line \r\nText\r\n", "line "},
      {"leading blank", " file\r\nx.txt\r\n1\r\nx", " file"},
      {"other word", "hello\r\nline\r\nText\r\n", "hello"},
      {"marker cut short by the peer", "li", "li", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionRun run(settings, registry);
    run.Send(c.stream);
    if (c.peerCloses) run.ClosePeer();
    ASSERT_TRUE(run.Finish());
    EXPECT_EQ(run.Sink().Displayed(), SessionLog(run.Peer(), {AcceptedMarkerLog(c.shownMarker),
                                                              {"# Abort connection..."}}));
    EXPECT_FALSE(run.Connection().HasSocket());
    EXPECT_EQ(DownloadListing(root.Path()), (Listing{{"downloads", "<dir>"}}));
  }
}

// Each text line message of a connection, logged as received; the peer then closes.
TEST_F(SessionTest, LogsEachTextLineAsReceived) {
  struct Case {
    const char* name;
    std::string stream;
    Lines blocks;  // the lines between the accept line and the disconnect line
  };
  const Case cases[] = {
      {"second message counts only its own bytes", LineMessage("ab") + LineMessage("xyz12"),
       Join({ReceivedLineLog("ab", 4, 2), ReceivedLineLog("xyz12", 7, 5)})},
      {"leading and trailing blanks kept and measured", LineMessage("  padded  "),
       ReceivedLineLog("  padded  ", 12, 10)},
      {"single quote doubled", LineMessage("it's"), ReceivedLineLog("it''s", 6, 4)},
      {"lone CR and LF stay inside the text", LineMessage("a\rb\nc"),
       ReceivedLineLog("a\rb\nc", 7, 5)},
      {"CR before the line end is text", "line\r\nx\r\r\n", ReceivedLineLog("x\r", 4, 2)},
      {"bytes above 127 counted as bytes", LineMessage("\xC3\xA9t\xC3\xA9"),
       ReceivedLineLog("\xC3\xA9t\xC3\xA9", 7, 5)},
      {"peer gone in the middle of the text", "line\r\npartial", ReceivedLineLog("partial", 7, 7)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionRun run(settings, registry);
    run.Send(c.stream);
    run.ClosePeer();
    ASSERT_TRUE(run.Finish());
    EXPECT_EQ(run.Sink().Displayed(), SessionLog(run.Peer(), {c.blocks}));
  }
}

// A blank text ends the session although the peer stays connected; what follows is not read.
TEST_F(SessionTest, EndsAtADeadLine) {
  struct Case {
    const char* name;
    std::string stream;
  };
  const Case cases[] = {
      {"blanks only", "line\r\n   \r\nline\r\nnext\r\n"},
      {"tab and control bytes only", "line\r\n\t\x01 \r\nline\r\nnext\r\n"},
      {"empty text", "line\r\n\r\nline\r\nnext\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionRun run(settings, registry);
    run.Send(c.stream);
    ASSERT_TRUE(run.Finish());
    EXPECT_EQ(run.Sink().Displayed(), Join({{AcceptLine(run.Peer())},
                                            AcceptedMarkerLog("line"),
                                            {"| Dead line...", CloseBlock}}));
  }
}

// ---------------------------------------------------------------------------------------
// Files.

// Messages written in one burst: each file is cut exactly at its size.
TEST_F(SessionTest, CutsContentExactlyAtItsSizeWhenTheNextMessageFollowsAtOnce) {
  const std::string first = PatternBytes(5000, 7) + "line\r\nnot a message\r\n";
  SessionRun run(settings, registry);
  run.Send(FileMessage("a.bin", first) + LineMessage("after") + FileMessage("b.bin", "bb") +
           FileMessage("c.bin", ""));
  run.ClosePeer();
  ASSERT_TRUE(run.Finish());

  EXPECT_EQ(
      run.Sink().Displayed(),
      SessionLog(run.Peer(), {ReceivedFileLog("a.bin", "5021"), ReceivedLineLog("after", 7, 5),
                              ReceivedFileLog("b.bin", "2"), ReceivedFileLog("c.bin", "0")}));
  EXPECT_EQ(DownloadListing(Downloads()),
            (Listing{{"a.bin", first}, {"b.bin", "bb"}, {"c.bin", ""}}));
}

TEST_F(SessionTest, AcceptsSizeLinesThatConvert) {
  struct Case {
    const char* name;
    std::string sizeLine;
    std::size_t size;
  };
  const Case cases[] = {
      {"plain decimal", "5", 5},      {"leading blanks", "  5", 5},
      {"plus sign", "+5", 5},         {"dollar hexadecimal", "$1F", 31},
      {"0x hexadecimal", "0x1f", 31}, {"upper case X prefix", "X1f", 31},
      {"minus zero", "-0", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir scratch;
    settings.downloads = OpenedDownloads(scratch.Path());
    const std::string content = PatternBytes(c.size, 3);
    SessionRun run(settings, registry);
    run.Send(FileMessageHeader("x.bin", c.sizeLine) + content + LineMessage("after"));
    run.ClosePeer();
    ASSERT_TRUE(run.Finish());
    EXPECT_EQ(run.Sink().Displayed(),
              SessionLog(run.Peer(), {ReceivedFileLog("x.bin", std::to_string(c.size)),
                                      ReceivedLineLog("after", 7, 5)}));
    EXPECT_EQ(DownloadListing(scratch.Path()), (Listing{{"x.bin", content}}));
  }
}

// A file header that cannot be received gets one "#" line; nothing about the file is logged
// or made. A size line that arrived whole does not convert, or is negative; a peer that left
// inside the header sent no name or size at all, so the line says the header was cut short.
TEST_F(SessionTest, RefusesFileHeadersThatCannotBeReceived) {
  const std::string cut = "#The connection ended in the middle of a file header";
  struct Case {
    const char* name;
    std::string stream;
    std::string failure;
    bool peerCloses = false;
  };
  const Case cases[] = {
      {"text after the digits", FileMessageHeader("x.bin", "5x") + "12345",
       "#'5x' is not a valid integer value"},
      {"not a number", FileMessageHeader("x.bin", "abc") + "12345",
       "#'abc' is not a valid integer value"},
      {"empty", FileMessageHeader("x.bin", "") + "12345", "#'' is not a valid integer value"},
      {"trailing blank", FileMessageHeader("x.bin", "5 ") + "12345",
       "#'5 ' is not a valid integer value"},
      {"beyond 64 bits", FileMessageHeader("x.bin", "9223372036854775808") + "12345",
       "#'9223372036854775808' is not a valid integer value"},
      {"negative", FileMessageHeader("x.bin", "-1") + "12345", "#Invalid file size: -1"},
      {"most negative", FileMessageHeader("x.bin", "-9223372036854775808") + "12345",
       "#Invalid file size: -9223372036854775808"},
      {"peer gone right after the marker", "file\r\n", cut, true},
      {"peer gone after a marker without its line end", "file", cut, true},
      {"peer gone in the middle of the name", "file\r\nx.b", cut, true},
      {"peer gone right after the name", "file\r\nx.bin\r\n", cut, true},
      {"peer gone in the middle of the size line", "file\r\nx.bin\r\n12", cut, true},
      {"peer gone between the CR and the LF of the size line", "file\r\nx.bin\r\n12\r", cut, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionRun run(settings, registry);
    run.Send(c.stream);
    if (c.peerCloses) run.ClosePeer();
    ASSERT_TRUE(run.Finish());
    EXPECT_EQ(run.Sink().Displayed(),
              Join({{AcceptLine(run.Peer())}, AcceptedMarkerLog("file"), {c.failure}}));
    EXPECT_EQ(DownloadListing(root.Path()), (Listing{{"downloads", "<dir>"}}));
  }
}

// Whatever directory part a name carries, the file lands directly in the download directory
// under its final component, which is the name the window is given; the log shows the name
// as received.
TEST_F(SessionTest, StoresANameByItsFinalComponent) {
  struct Case {
    const char* name;
    std::string received;
    std::string stored;
  };
  const Case cases[] = {
      {"backslash directory", "sub\\x.txt", "x.txt"},
      {"parent directory", "../x.txt", "x.txt"},
      {"backslash parent directory", "..\\..\\x.txt", "x.txt"},
      {"slash directories", "a/b/c", "c"},
      {"drive", "c:x", "x"},
      {"absolute path", "/etc/passwd", "passwd"},
      {"mixed separators", "C:\\dir/y.bin", "y.bin"},
      {"longest name the system allows", std::string(255, 'n'), std::string(255, 'n')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir scratch;
    fs::create_directory(scratch.Path() / "downloads");
    settings.downloads = OpenedDownloads((scratch.Path() / "downloads"));
    SessionRun run(settings, registry);
    run.Send(FileMessage(c.received, "content"));
    run.ClosePeer();
    ASSERT_TRUE(run.Finish());
    EXPECT_EQ(run.Sink().Displayed(), SessionLog(run.Peer(), {ReceivedFileLog(c.received, "7")}));
    EXPECT_EQ(DownloadListing(scratch.Path()),
              (Listing{{"downloads", "<dir>"}, {"downloads/" + c.stored, "content"}}));
    EXPECT_EQ(run.Sink().Begun(), Lines{c.stored});
  }
}

TEST_F(SessionTest, ReplacesAnOlderFileOfTheSameName) {
  struct Case {
    const char* name;
    std::string content;
  };
  const Case cases[] = {
      {"by a shorter file", "new"},
      {"by an empty file", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(Downloads() / "x.txt", "an older and much longer content");
    SessionRun run(settings, registry);
    run.Send(FileMessage("x.txt", c.content));
    run.ClosePeer();
    ASSERT_TRUE(run.Finish());
    EXPECT_EQ(DownloadListing(Downloads()), (Listing{{"x.txt", c.content}}));
  }
}

// A name with other hard links is replaced, never written through: the other link, inside
// downloads/ or outside it, keeps the old content, and the name holds the received bytes.
TEST_F(SessionTest, ReplacesAHardLinkedNameInsteadOfWritingThroughIt) {
  struct Case {
    const char* name;
    fs::path other;  // the other link, below the root
  };
  const Case cases[] = {
      {"link to a file outside downloads/", "outside.txt"},
      {"second name in downloads/", "downloads/other.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir scratch;
    fs::create_directory(scratch.Path() / "downloads");
    settings.downloads = OpenedDownloads((scratch.Path() / "downloads"));
    WriteFile(scratch.Path() / c.other, "older content, not to be changed");
    fs::create_hard_link(scratch.Path() / c.other, scratch.Path() / "downloads" / "x.txt");
    SessionRun run(settings, registry);
    run.Send(FileMessage("x.txt", "received"));
    run.ClosePeer();
    ASSERT_TRUE(run.Finish());
    EXPECT_EQ(run.Sink().Displayed(), SessionLog(run.Peer(), {ReceivedFileLog("x.txt", "8")}));
    EXPECT_EQ(ReadFile(scratch.Path() / c.other), "older content, not to be changed");
    EXPECT_EQ(ReadFile(scratch.Path() / "downloads" / "x.txt"), "received");
    EXPECT_EQ(fs::hard_link_count(scratch.Path() / "downloads" / "x.txt"), 1u);
  }
}

// A file of size 0 is complete at once: the session must not wait for content that never
// comes (it would abort after the wait time while the peer stays quiet).
TEST_F(SessionTest, ReceivesAnEmptyFileWithoutWaitingForContent) {
  SessionRun run(settings, registry);
  run.Send(FileMessage("empty.txt", ""));
  ASSERT_TRUE(run.Sink().WaitForLine("| File 'empty.txt' received"));
  run.Send(LineMessage("after"));
  run.ClosePeer();
  ASSERT_TRUE(run.Finish());
  EXPECT_EQ(run.Sink().Displayed(), SessionLog(run.Peer(), {ReceivedFileLog("empty.txt", "0"),
                                                            ReceivedLineLog("after", 7, 5)}));
  EXPECT_EQ(DownloadListing(Downloads()), (Listing{{"empty.txt", ""}}));
  EXPECT_EQ(run.Sink().ProgressReports(), (ProgressCalls{{0, 0}}));
}

// The limit applies to each silence, not to the whole file: pauses that each stay under it
// but add up to more are ridden out, as TCP's repair of a loss or a link dark for a moment
// makes them, whether each pause is shorter than one wait or spans several.
TEST_F(SessionTest, RidesOutPausesThatEachStayUnderTheLimit) {
  struct Case {
    const char* name;
    int contentWait;
    std::chrono::milliseconds stallLimit;
    std::size_t bytes;  // sent one at a time, after a pause each but the first
    std::chrono::milliseconds pause;
  };
  const Case cases[] = {
      {"15 pauses of a tenth of the limit", settings.contentWait, settings.stallLimit, 16, 20ms},
      {"3 pauses of four waits each", 100, 1000ms, 4, 400ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetDownloads();
    SessionSettings patient = settings;
    patient.contentWait = c.contentWait;
    patient.stallLimit = c.stallLimit;
    const std::string content = PatternBytes(c.bytes, 5);
    const std::string size = std::to_string(c.bytes);
    SessionRun run(patient, registry);
    run.Send(FileMessageHeader("slow.bin", size) + content.substr(0, 1));
    for (char byte : content.substr(1)) {
      std::this_thread::sleep_for(c.pause);
      run.Send(std::string(1, byte));
    }
    run.ClosePeer();
    ASSERT_TRUE(run.Finish());
    EXPECT_EQ(run.Sink().Displayed(), SessionLog(run.Peer(), {ReceivedFileLog("slow.bin", size)}));
    EXPECT_EQ(DownloadListing(Downloads()), (Listing{{"slow.bin", content}}));
  }
}

// Each byte is sent only after the session reported the one before, so each read returns
// exactly one byte and the calls can be compared whole.
TEST_F(SessionTest, ReportsProgressOncePerReadWithThePositionAfterWriting) {
  SessionRun run(settings, registry);
  run.Send(FileMessageHeader("p.bin", "4"));
  ASSERT_TRUE(run.Sink().WaitForProgress({0, 0}));
  for (std::int64_t position = 1; position <= 4; ++position) {
    run.Send("x");
    ASSERT_TRUE(run.Sink().WaitForProgress({position, 4}));
  }
  run.ClosePeer();
  ASSERT_TRUE(run.Finish());
  EXPECT_EQ(run.Sink().ProgressReports(), (ProgressCalls{{0, 0}, {1, 4}, {2, 4}, {3, 4}, {4, 4}}));
  EXPECT_EQ(ReadFile(Downloads() / "p.bin"), "xxxx");
}

// A large file in one burst: reads of at most one block each, every one reported, the
// positions adding up to the size; the file is whole when it is reported received.
// The gauge hears of every block at which its value changes, whatever the reads bring, and
// of little else: fewer reports than blocks.
TEST_F(SessionTest, ReadsALargeFileAndReportsEveryBlockThatMovesTheGauge) {
  const std::string content = PatternBytes(1024 * 1024 + 3, 11);
  SessionRun run(settings, registry);
  std::string storedWhenReported;
  int openWhenReported = -1;
  run.Sink().WhenDisplayed("| File 'big.bin' received", [&] {
    storedWhenReported = ReadFile(Downloads() / "big.bin");
    openWhenReported = OpenDescriptorsOf(Downloads() / "big.bin");
  });
  run.SendInBackground(FileMessage("big.bin", content));
  ASSERT_TRUE(run.Sink().WaitForLine("| File 'big.bin' received"));
  EXPECT_EQ(storedWhenReported, content);
  EXPECT_EQ(openWhenReported, 0);
  run.ClosePeer();
  ASSERT_TRUE(run.Finish());

  const ProgressCalls calls = run.Sink().ProgressReports();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls.front(), (ProgressCall{0, 0}));
  EXPECT_EQ(calls.back(),
            (ProgressCall{std::int64_t(content.size()), std::int64_t(content.size())}));
  const auto size = std::int64_t(content.size());
  std::int64_t previous = 0;
  std::int64_t shown = 0;
  for (std::size_t i = 1; i < calls.size(); ++i) {
    SCOPED_TRACE("progress call " + std::to_string(i));
    EXPECT_EQ(calls[i].second, size);
    EXPECT_GT(calls[i].first, previous);
    // No percent passed by unreported: a block is far less than one.
    EXPECT_LE(GaugeValue(calls[i].first, size) - shown, 1);
    shown = GaugeValue(calls[i].first, size);
    previous = calls[i].first;
  }
  EXPECT_EQ(shown, 100);
  EXPECT_LT(calls.size(), std::size_t(size / 4096));
}

// Content that stops coming aborts the connection; what arrived is kept under the name's part
// name, never the name itself, and one more line says where and how much. A peer that has
// gone is aborted at once, one that only went silent once the limit is out.
TEST_F(SessionTest, AbortsWhenContentStopsAndKeepsThePartialFile) {
  struct Case {
    const char* name;
    std::function<void(SessionRun&)> stop;
    bool waitsTheLimitOut;
  };
  const Case cases[] = {
      {"silent past the limit", [](SessionRun&) {}, true},
      {"peer closes mid-file", [](SessionRun& run) { run.ClosePeer(); }, false},
      {"peer resets mid-file", [](SessionRun& run) { run.ResetPeer(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetDownloads();
    SessionRun run(settings, registry);
    run.Send(FileMessageHeader("part.bin", "10") + "12345");
    ASSERT_TRUE(run.Sink().WaitForProgress({5, 10}));
    const auto stopped = std::chrono::steady_clock::now();
    c.stop(run);
    ASSERT_TRUE(run.Finish());
    const auto took = std::chrono::steady_clock::now() - stopped;
    if (c.waitsTheLimitOut) EXPECT_GE(took, settings.stallLimit);
    else EXPECT_LT(took, settings.stallLimit);
    EXPECT_EQ(run.Sink().Displayed(),
              Join({{AcceptLine(run.Peer())},
                    ReceivedFileHeaderLog("part.bin", "10"),
                    {"# Abort connection...",
                     "#The part received is \"" + Shown("part.bin.part") + "\": 5 of 10 bytes"}}));
    EXPECT_FALSE(run.Connection().HasSocket());
    EXPECT_EQ(DownloadListing(Downloads()), (Listing{{"part.bin.part", "12345"}}));
    EXPECT_EQ(OpenDescriptorsOf(Downloads() / "part.bin.part"), 0);
    EXPECT_TRUE(run.Sink().Completions().empty()) << "a partial file is not reported as received";
  }
}

// While a file arrives, the file of that name is the old one, whole, and what has arrived
// lies only in the staging folder, under a name no peer can send; the new one takes the name
// only when it is complete, and nothing is left behind.
TEST_F(SessionTest, KeepsTheOlderFileWholeUntilTheNewOneIsComplete) {
  const std::string old = PatternBytes(3000, 51);
  WriteFile(Downloads() / "x.bin", old);
  SessionRun run(settings, registry);
  run.Send(FileMessageHeader("x.bin", "10") + "12345");
  ASSERT_TRUE(run.Sink().WaitForProgress({5, 10}));
  // What a read brought goes out as the session turns to the next read, just after it has
  // reported the read.
  const std::string staged = std::string(DownloadDirectory::StagingName) + "/";
  const auto bytesStaged = [&] {
    const Listing listing = DownloadListing(Downloads());
    return listing.size() == 2 && listing.begin()->first.starts_with(staged) &&
           listing.begin()->second == "12345";
  };
  const auto deadline = std::chrono::steady_clock::now() + HangLimit;
  while (!bytesStaged() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(bytesStaged()) << testing::PrintToString(DownloadListing(Downloads()));
  EXPECT_EQ(ReadFile(Downloads() / "x.bin"), old);
  run.Send("67890");
  run.ClosePeer();
  ASSERT_TRUE(run.Finish());
  EXPECT_EQ(DownloadListing(Downloads()), (Listing{{"x.bin", "1234567890"}}));
}

// A transfer that stops halfway leaves the name as it was, complete or absent, and what
// arrived under `<name>.part`, replacing the part an earlier abort left: one part per name,
// however often a peer starts the name and leaves.
TEST_F(SessionTest, AbortKeepsOnePartPerNameAndLeavesTheNameAlone) {
  const std::string old = PatternBytes(3000, 52);
  const std::string longName(255, 'n');
  // A two-byte character across the place where the part's name must be cut.
  const std::string wideName = std::string(249, 'a') + "\xC3\xA9" + "bcd";
  struct Case {
    const char* name;
    std::string file;
    Listing before;
    std::string part;
  };
  const Case cases[] = {
      {"no file of that name", "x.bin", {}, "x.bin.part"},
      {"a complete file of that name", "x.bin", {{"x.bin", old}}, "x.bin.part"},
      {"an earlier part", "x.bin", {{"x.bin", old}, {"x.bin.part", "earlier"}}, "x.bin.part"},
      {"a name that is a part's name itself",
       "x.part",
       {{"x.part.part", "earlier"}},
       "x.part.part"},
      {"the longest name", longName, {{longName, old}}, std::string(250, 'n') + ".part"},
      {"a name cut inside a character",
       wideName,
       {{wideName, old}},
       std::string(249, 'a') + ".part"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetDownloads(c.before);
    for (int round = 0; round < 3; ++round) {
      SessionRun run(settings, registry);
      run.Send(FileMessageHeader(c.file, "10") + "1234" + std::to_string(round));
      ASSERT_TRUE(run.Finish());
      EXPECT_EQ(run.Sink().Displayed(),
                Join({{AcceptLine(run.Peer())},
                      ReceivedFileHeaderLog(c.file, "10"),
                      {"# Abort connection...",
                       "#The part received is \"" + Shown(c.part) + "\": 5 of 10 bytes"}}));
      Listing after = c.before;
      after[c.part] = "1234" + std::to_string(round);
      EXPECT_EQ(DownloadListing(Downloads()), after);
    }
  }
}

// A peer that leaves before the first byte of content leaves nothing behind.
TEST_F(SessionTest, KeepsNoPartOfAFileOfWhichNothingArrived) {
  SessionRun run(settings, registry);
  run.Send(FileMessageHeader("x.bin", "10"));
  run.ClosePeer();
  ASSERT_TRUE(run.Finish());
  EXPECT_EQ(
      run.Sink().Displayed(),
      Join({{AcceptLine(run.Peer())},
            ReceivedFileHeaderLog("x.bin", "10"),
            {"# Abort connection...", "#None of the file's 10 bytes arrived; no part is kept"}}));
  EXPECT_EQ(DownloadListing(Downloads()), Listing{});
}

// What another program does to the name meanwhile: the content is not lost, and the line
// says where it is.
TEST_F(SessionTest, SaysWhereTheContentIsWhenItCannotTakeItsName) {
  struct Case {
    const char* name;
    std::function<void()> meanwhile;
    std::string reason;
    Listing after;
  };
  const Case cases[] = {
      {"a directory made under the name",
       [&] { fs::create_directory(Downloads() / "x.bin"); },
       ErrnoText(EISDIR) + "; the received file is \"" + Shown("x.bin.part") + "\"",
       {{"x.bin", "<dir>"}, {"x.bin.part", "1234567890"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetDownloads();
    SessionRun run(settings, registry);
    run.Send(FileMessageHeader("x.bin", "10") + "12345");
    ASSERT_TRUE(run.Sink().WaitForProgress({5, 10}));
    c.meanwhile();
    run.Send("67890");
    ASSERT_TRUE(run.Finish());
    EXPECT_EQ(run.Sink().Displayed(),
              Join({{AcceptLine(run.Peer())},
                    ReceivedFileHeaderLog("x.bin", "10"),
                    {"#Cannot store file \"" + Shown("x.bin") + "\": " + c.reason}}));
    EXPECT_EQ(DownloadListing(Downloads()), c.after);
  }
}

// The peer goes in the middle, after bytes that cannot be written out. Each read is written
// before the next, so the failure comes before the session sees the peer gone: the part is
// not whole as far as it goes, so it is removed and never takes the name, and a file that
// had the name stays as it was.
TEST_F(SessionTest, RemovesAPartThatCannotBeWrittenOutBeforeThePeerLeft) {
  constexpr std::size_t Limit = 64 * 1024;
  const std::string sent = PatternBytes(100 * 1024, 37);
  const std::string old = PatternBytes(1000, 38);
  struct Case {
    const char* name;
    Listing before;
  };
  const Case cases[] = {
      {"no file of that name", {}},
      {"a file of that name", {{"x.bin", old}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetDownloads(c.before);
    SessionRun run(settings, registry);
    {
      const ScopedFileSizeLimit limit(Limit);
      run.Send(FileMessageHeader("x.bin", std::to_string(2 * sent.size())) + sent);
      ASSERT_TRUE(
          run.Sink().WaitForProgress({std::int64_t(sent.size()), 2 * std::int64_t(sent.size())}));
      run.ClosePeer();
      ASSERT_TRUE(run.Finish());
    }
    EXPECT_EQ(run.Sink().Displayed(),
              Join({{AcceptLine(run.Peer())},
                    ReceivedFileHeaderLog("x.bin", std::to_string(2 * sent.size())),
                    {"#Cannot write file \"" + Shown("x.bin") + "\": " + ErrnoText(EFBIG) +
                     "; the partial file was removed"}}));
    EXPECT_EQ(DownloadListing(Downloads()), c.before);
  }
}

// ---------------------------------------------------------------------------------------
// Marker, name and size lines have a length cap; the text of a line message has none.

TEST_F(SessionTest, EndsAtAHeaderLineWithoutEndLongerThanTheCap) {
  struct Case {
    const char* name;
    std::string before;
    Lines logged;  // after the accept line, before the "#" line
  };
  const Case cases[] = {
      {"marker", "", {}},
      {"file name", "file\r\n", AcceptedMarkerLog("file")},
      {"size line", "file\r\nx.bin\r\n", AcceptedMarkerLog("file")},
  };
  settings.maxLineLength = 1024 * 1024;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionRun run(settings, registry);
    run.SendInBackground(c.before + std::string(2 * 1024 * 1024, '7'));
    ASSERT_TRUE(run.Finish());
    EXPECT_EQ(run.Sink().Displayed(),
              Join({{AcceptLine(run.Peer())},
                    c.logged,
                    {"#Line too long: more than 1048576 bytes without a line end"}}));
    EXPECT_EQ(DownloadListing(root.Path()), (Listing{{"downloads", "<dir>"}}));
  }
}

// The cap is the configured one, and a line of exactly that length is still whole.
TEST_F(SessionTest, AppliesTheConfiguredLineCap) {
  struct Case {
    const char* name;
    std::string fileName;
    Lines logged;
  };
  const std::string fits(16, 'f');
  const Case cases[] = {
      {"name of the cap's length", fits, ReceivedFileLog(fits, "1")},
      {"one byte more", fits + "f",
       Join(
           {AcceptedMarkerLog("file"), {"#Line too long: more than 16 bytes without a line end"}})},
  };
  settings.maxLineLength = 16;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionRun run(settings, registry);
    run.Send(FileMessage(c.fileName, "x"));
    ASSERT_TRUE(run.Sink().WaitForLine(c.logged.back()));
    run.ClosePeer();
    ASSERT_TRUE(run.Finish());
    Lines lines = run.Sink().Displayed();
    if (!lines.empty() && lines.back() == DisconnectLine(run.Peer())) lines.pop_back();
    EXPECT_EQ(lines, Join({{AcceptLine(run.Peer())}, c.logged}));
  }
}

// A text of any length is received: read through, only its start kept, shown cut with the
// exact count of what is not shown (its quotes doubled, as the log quotes them, and the
// closing quote), and exact counts of bytes and length; the next message still follows.
TEST_F(SessionTest, ReceivesATextLineOfAnyLengthKeepingOnlyItsStart) {
  constexpr std::size_t Kept = ReceivedText::KeptBytes;
  const std::string start(Kept, 'a');
  const auto cut = [](const std::string& shown, std::uint64_t notShown) {
    return "| Received line: '" + shown + "[+" + std::to_string(notShown) + " bytes not shown]";
  };
  struct Case {
    const char* name;
    std::string text;
    std::string shownLine;
  };
  const Case cases[] = {
      {"as long as is kept", start, "| Received line: '" + start + "'"},
      {"one byte more", start + "b", cut(start, 2)},
      {"quotes after the start", start + std::string(1000, '\''), cut(start, 2001)},
      {"a quote inside the start", "'" + start, cut("''" + start.substr(1), 2)},
      {"12 MiB", std::string(12 << 20, 'z'), cut(std::string(Kept, 'z'), (12 << 20) - Kept + 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionRun run(settings, registry);
    run.SendInBackground(LineMessage(c.text) + LineMessage("next"));
    run.ClosePeer();
    ASSERT_TRUE(run.Finish());
    EXPECT_EQ(run.Sink().Displayed(),
              SessionLog(run.Peer(),
                         {AcceptedMarkerLog("line"),
                          {c.shownLine, "| Received bytes: " + std::to_string(c.text.size() + 2),
                           "| Received length: " + std::to_string(c.text.size()), CloseBlock},
                          ReceivedLineLog("next", 6, 4)}));
  }
}

// A long text that the peer's leaving cuts short counts what came, without a line end; one
// of nothing but blanks, however long, is a dead line.
TEST_F(SessionTest, EndsALongTextLineAsAShortOne) {
  const std::string text(3 << 20, 'q');
  {
    SessionRun run(settings, registry);
    run.SendInBackground("line\r\n" + text);
    run.ClosePeer();
    ASSERT_TRUE(run.Finish());
    const Lines shown = run.Sink().Displayed();
    ASSERT_GE(shown.size(), 6u);
    EXPECT_EQ(Lines(shown.end() - 4, shown.end()),
              (Lines{"| Received bytes: " + std::to_string(text.size()),
                     "| Received length: " + std::to_string(text.size()), CloseBlock,
                     DisconnectLine(run.Peer())}));
  }
  SessionRun run(settings, registry);
  run.SendInBackground(LineMessage(std::string(3 << 20, ' ')));
  ASSERT_TRUE(run.Finish());
  EXPECT_EQ(
      run.Sink().Displayed(),
      Join({{AcceptLine(run.Peer())}, AcceptedMarkerLog("line"), {"| Dead line...", CloseBlock}}));
}

// ---------------------------------------------------------------------------------------
// Creating the file.

// Names that do not make a plain file directly in the download directory are refused,
// and nothing is created anywhere.
TEST_F(SessionTest, RefusesNamesThatAreNoPlainFileName) {
  struct Case {
    const char* name;
    std::string received;
    std::string finalComponent;
  };
  const Case cases[] = {
      {"empty", "", ""},
      {"dot", ".", "."},
      {"dot dot", "..", ".."},
      {"ends in dot dot", "a/..", ".."},
      {"ends in a separator", "dir/", ""},
      {"ends in a backslash", "dir\\", ""},
      {"contains a NUL byte", std::string("ok\0x", 4), std::string("ok\0x", 4)},
      {"longer than the system allows", std::string(300, 'n'), std::string(300, 'n')},
  };
  fs::create_directory(Downloads() / "sub");
  WriteFile(Downloads() / "ok", "untouched");
  const Listing before = DownloadListing(root.Path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionRun run(settings, registry);
    run.Send(FileMessage(c.received, "abc") + LineMessage("never read"));
    ASSERT_TRUE(run.Finish());
    EXPECT_EQ(
        run.Sink().Displayed(),
        Join({{AcceptLine(run.Peer())},
              ReceivedFileHeaderLog(c.received, "3"),
              {"#Cannot create file \"" + Shown(c.finalComponent) + "\". Invalid file name"}}));
    EXPECT_EQ(DownloadListing(root.Path()), before);
    // The gauge goes on naming the file before, which is what it shows.
    EXPECT_EQ(run.Sink().Begun(), Lines{});
  }
}

// Where the system refuses the file, the line carries the system's own description.
TEST_F(SessionTest, ReportsWhyTheSystemRefusedTheFile) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& root, SessionSettings&)> prepare;
    int error;
  };
  const Case cases[] = {
      {"name of an existing directory",
       [](const fs::path& dir, SessionSettings&) {
         fs::create_directory(dir / "downloads" / "x.txt");
       },
       EISDIR},
      {"symbolic link to a file outside",
       [](const fs::path& dir, SessionSettings&) {
         WriteFile(dir / "outside.txt", "secret");
         fs::create_symlink(dir / "outside.txt", dir / "downloads" / "x.txt");
       },
       ELOOP},
      {"dangling symbolic link to a place outside",
       [](const fs::path& dir, SessionSettings&) {
         fs::create_symlink(dir / "planted.txt", dir / "downloads" / "x.txt");
       },
       ELOOP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir scratch;
    fs::create_directory(scratch.Path() / "downloads");
    SessionSettings caseSettings = settings;
    caseSettings.downloads = OpenedDownloads((scratch.Path() / "downloads"));
    c.prepare(scratch.Path(), caseSettings);
    const Listing before = DownloadListing(scratch.Path());
    SessionRun run(caseSettings, registry);
    run.Send(FileMessage("x.txt", "abc"));
    ASSERT_TRUE(run.Finish());
    EXPECT_EQ(run.Sink().Displayed(),
              Join({{AcceptLine(run.Peer())},
                    ReceivedFileHeaderLog("x.txt", "3"),
                    {"#Cannot create file \"" + caseSettings.downloads->Paths().File("x.txt") +
                     "\". " + ErrnoText(c.error)}}));
    EXPECT_EQ(DownloadListing(scratch.Path()), before);
  }
}

// The window gives the download directory relative to the working directory; the lines
// that name a file give its full path, so that the user can find it.
TEST_F(SessionTest, NamesTheFileByItsFullPath) {
  const ScopedWorkingDir here(root.Path());
  settings.downloads = OpenedDownloads("downloads");
  const std::string full = fs::current_path().string() + "/downloads/";
  fs::create_directory(Downloads() / "sub");
  struct Case {
    const char* name;
    std::string received;
    std::size_t size;
    std::string failure;
  };
  const Case cases[] = {
      {"invalid name", "..", 3, "#Cannot create file \"" + full + "..\". Invalid file name"},
      {"name the system refuses", "sub", 3,
       "#Cannot create file \"" + full + "sub\". " + ErrnoText(EISDIR)},
      {"file that cannot be written", "big.bin", 100 * 1024,
       "#Cannot write file \"" + full + "big.bin\": " + ErrnoText(EFBIG) +
           "; the partial file was removed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionRun run(settings, registry);
    {
      const ScopedFileSizeLimit limit(64 * 1024);
      run.SendInBackground(FileMessage(c.received, PatternBytes(c.size, 41)));
      ASSERT_TRUE(run.Finish());
    }
    EXPECT_EQ(run.Sink().Displayed(),
              Join({{AcceptLine(run.Peer())},
                    ReceivedFileHeaderLog(c.received, std::to_string(c.size)),
                    {c.failure}}));
  }
}

// ---------------------------------------------------------------------------------------
// Sessions side by side: each writes only its own file.

// Two sessions receiving at once under one name, or one under what was once the name of a
// part. Of this Server, the second under the same name is refused by the registry of its
// window. Of a second Server in the same directory, whose registry shares nothing with this
// one, each writes a file of its own: both land whole, the name holding the one completed
// last, and no byte of one is in the other. A name with ".part" takes nothing from anyone.
TEST_F(SessionTest, TwoSessionsReceivingOneNameNeverShareAFile) {
  FileRegistry otherServers;
  const std::string refused = "The file is being received on another connection";
  struct Case {
    const char* name;
    FileRegistry& secondRegistry;
    std::string secondName;
    bool secondRefused;
  };
  const Case cases[] = {
      {"session of the same Server", registry, "x.bin", true},
      {"session of the same Server, under the name's part name", registry, "x.bin.part", false},
      {"session of another Server", otherServers, "x.bin", false},
      {"session of another Server, under the name's part name", otherServers, "x.bin.part", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetDownloads();
    const std::string firstContent = PatternBytes(10, 21);
    SessionRun first(settings, registry);
    first.Send(FileMessageHeader("x.bin", "10") + firstContent.substr(0, 5));
    ASSERT_TRUE(first.Sink().WaitForProgress({5, 10}));

    SessionRun second(settings, c.secondRegistry);
    second.Send(FileMessage(c.secondName, "other"));
    if (!c.secondRefused) second.ClosePeer();
    ASSERT_TRUE(second.Finish());
    const Lines secondEnding =
        c.secondRefused ? Lines{"#Cannot create file \"" + Shown(c.secondName) + "\". " + refused}
                        : Join({ReceivedFileEndLog(c.secondName), {DisconnectLine(second.Peer())}});
    EXPECT_EQ(second.Sink().Displayed(), Join({{AcceptLine(second.Peer())},
                                               ReceivedFileHeaderLog(c.secondName, "5"),
                                               secondEnding}));

    first.Send(firstContent.substr(5));
    first.ClosePeer();
    ASSERT_TRUE(first.Finish());
    EXPECT_EQ(first.Sink().Displayed(), SessionLog(first.Peer(), {ReceivedFileLog("x.bin", "10")}));
    Listing after{{"x.bin", firstContent}};
    if (!c.secondRefused && c.secondName != "x.bin") after[c.secondName] = "other";
    EXPECT_EQ(DownloadListing(Downloads()), after);

    // Once the first is done with the name, it is free again.
    SessionRun third(settings, c.secondRegistry);
    third.Send(FileMessage("x.bin", "third"));
    third.ClosePeer();
    ASSERT_TRUE(third.Finish());
    EXPECT_EQ(DownloadListing(Downloads())["x.bin"], "third");
  }
}

// Another program holding a lock on the file under the name, or on another link to it: the
// file is never opened, so the lock stops nothing; the name is given the received file, and
// the other link keeps what the program wrote.
TEST_F(SessionTest, ReplacesAFileThatAnotherProgramHoldsLockedWithoutWritingIt) {
  struct Case {
    const char* name;
    fs::path locked;  // below the root
    bool linked;      // downloads/x.bin a hard link to it
  };
  const Case cases[] = {
      {"locked under the same name", "downloads/x.bin", false},
      {"locked through another link", "outside.bin", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir scratch;
    fs::create_directory(scratch.Path() / "downloads");
    settings.downloads = OpenedDownloads((scratch.Path() / "downloads"));
    WriteFile(scratch.Path() / c.locked, "being written");
    if (c.linked)
      fs::create_hard_link(scratch.Path() / c.locked, scratch.Path() / "downloads" / "x.bin");
    const LockingProcess writer(scratch.Path() / c.locked);
    ASSERT_TRUE(writer.Locked());
    SessionRun run(settings, registry);
    run.Send(FileMessage("x.bin", "new"));
    run.ClosePeer();
    ASSERT_TRUE(run.Finish());
    EXPECT_EQ(run.Sink().Displayed(), SessionLog(run.Peer(), {ReceivedFileLog("x.bin", "3")}));
    EXPECT_EQ(DownloadListing(scratch.Path() / "downloads"), (Listing{{"x.bin", "new"}}));
    if (c.linked) {
      EXPECT_EQ(ReadFile(scratch.Path() / c.locked), "being written");
    }
  }
}

TEST_F(SessionTest, AbortOfOneSessionLeavesAnotherSessionsFileOpen) {
  const std::string content = PatternBytes(10, 22);
  // This one must outwait the other's stall without stalling itself.
  SessionSettings patient = settings;
  patient.stallLimit = std::chrono::seconds(10);
  SessionRun writing(patient, registry);
  writing.Send(FileMessageHeader("a.bin", "10") + content.substr(0, 5));
  ASSERT_TRUE(writing.Sink().WaitForProgress({5, 10}));

  SessionRun stalling(settings, registry);
  stalling.Send(FileMessageHeader("b.bin", "10") + "123");
  ASSERT_TRUE(stalling.Finish());
  ASSERT_TRUE(stalling.Sink().WaitForLine("# Abort connection..."));
  SessionRun badMarker(settings, registry);
  badMarker.Send("LINE\r\n");
  ASSERT_TRUE(badMarker.Finish());

  writing.Send(content.substr(5));
  writing.ClosePeer();
  ASSERT_TRUE(writing.Finish());
  EXPECT_EQ(writing.Sink().Displayed(),
            SessionLog(writing.Peer(), {ReceivedFileLog("a.bin", "10")}));
  EXPECT_EQ(DownloadListing(Downloads()), (Listing{{"a.bin", content}, {"b.bin.part", "123"}}));
}

// ---------------------------------------------------------------------------------------
// The disk: a file that cannot fit is refused before anything changes, and a file that
// could not be written is removed, so that the disk does not stay full.

// The declared size must fit in the free space less a reserve of 5 % of the file system, at
// most 1 GiB; a file system that gives no size takes any file. The refusal says what was
// needed, what is free and what is kept. A file that fits is made (here the peer then
// leaves before any content, and nothing is left).
TEST_F(SessionTest, RefusesAFileThatWouldNotFitOnTheDisk) {
  constexpr std::uint64_t MiB = 1 << 20;
  constexpr std::uint64_t GiB = 1 << 30;
  constexpr std::uint64_t Small = 16 * MiB;
  constexpr std::uint64_t SmallReserve = Small / 20;
  const std::string old = PatternBytes(64 * 1024, 31);
  enum class Before { Nothing, File };
  struct Case {
    const char* name;
    DiskSpace disk;
    std::uint64_t size;
    Before before;
    std::string refusal;   // empty when the file fits
    std::size_t sent = 0;  // content the peer sends before it goes
    int lookError = 0;     // the errno of a look at the disk that fails
  };
  const Case cases[] = {
      {"free space less 5 % exactly",
       {8 * MiB, Small},
       8 * MiB - SmallReserve,
       Before::Nothing,
       ""},
      {"one byte more",
       {8 * MiB, Small},
       8 * MiB - SmallReserve + 1,
       Before::Nothing,
       "Not enough space: 7.2 MiB needed, 8.0 MiB free, 819 KiB kept free"},
      {"1 GiB on a 16 MiB disk, with 20 MiB sent",
       {Small, Small},
       GiB,
       Before::File,
       "Not enough space: 1.0 GiB needed, 16.0 MiB free, 819 KiB kept free",
       20 * MiB},
      // Both are on the disk until the new one is complete.
      {"a file of that name gives no space back",
       {8 * MiB, Small},
       8 * MiB - SmallReserve + old.size(),
       Before::File,
       "Not enough space: 7.3 MiB needed, 8.0 MiB free, 819 KiB kept free"},
      {"the reserve is 1 GiB at most", {2 * GiB, 1024 * GiB}, GiB, Before::Nothing, ""},
      {"one byte beyond that",
       {2 * GiB, 1024 * GiB},
       GiB + 1,
       Before::Nothing,
       "Not enough space: 1.0 GiB needed, 2.0 GiB free, 1.0 GiB kept free"},
      {"a disk inside its reserve takes no file at all",
       {SmallReserve - 1, Small},
       0,
       Before::Nothing,
       "Not enough space: 0 B needed, 819 KiB free, 819 KiB kept free"},
      {"a disk that cannot be looked at", {}, 1, Before::Nothing, ErrnoText(EIO), 0, EIO},
      {"a file system that gives no size", {0, std::nullopt}, GiB, Before::Nothing, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir scratch;
    const fs::path downloads = scratch.Path() / "downloads";
    fs::create_directory(downloads);
    if (c.before == Before::File) WriteFile(downloads / "x.bin", old);
    SessionSettings small = settings;
    small.downloads = OpenedDownloads(downloads);
    small.diskSpace = [disk = c.disk, lookError = c.lookError](int) -> StatusOr<DiskSpace> {
      if (lookError != 0) return Status::FromErrno(lookError);
      return disk;
    };
    const Listing before = DownloadListing(scratch.Path());

    SessionRun run(small, registry);
    run.SendInBackground(FileMessageHeader("x.bin", std::to_string(c.size)) +
                         std::string(c.sent, 'z'));
    // A refused file ends the session by itself; one that was made waits for its content.
    const bool fits = c.refusal.empty();
    if (fits) {
      ASSERT_TRUE(run.Sink().WaitForProgress({0, 0}));
      run.ClosePeer();
    }
    ASSERT_TRUE(run.Finish());
    const Lines ending =
        fits ? Lines{"# Abort connection...", "#None of the file's " + std::to_string(c.size) +
                                                  " bytes arrived; no part is kept"}
             : Lines{"#Cannot create file \"" + small.downloads->Paths().File("x.bin") + "\". " +
                     c.refusal};
    EXPECT_EQ(run.Sink().Displayed(), Join({{AcceptLine(run.Peer())},
                                            ReceivedFileHeaderLog("x.bin", std::to_string(c.size)),
                                            ending}));
    EXPECT_EQ(DownloadListing(scratch.Path()), before);
  }
}

// A write the system refuses: the session ends with one line that gives the system's reason
// and says the file is gone; a later file is stored as ever. The file size limit stands in
// for a full disk.
TEST_F(SessionTest, RemovesAFileThatCouldNotBeWritten) {
  constexpr std::size_t Limit = 64 * 1024;
  struct Case {
    const char* name;
    std::size_t size;  // declared size
    std::size_t sent;  // content bytes the peer sends before it goes quiet
    Lines ending;
  };
  const std::string failure = "#Cannot write file \"" + Shown("big.bin") +
                              "\": " + ErrnoText(EFBIG) + "; the partial file was removed";
  const Case cases[] = {
      {"when everything is written out at the end", 100 * 1024, 100 * 1024, {failure}},
      {"in the middle of the file", 600 * 1024, 600 * 1024, {failure}},
      // Each read is written before the next, so no wait for the peer comes first.
      {"before the peer goes quiet", 200 * 1024, 100 * 1024, {failure}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string content = PatternBytes(c.size, 23);
    SessionRun run(settings, registry);
    {
      const ScopedFileSizeLimit limit(Limit);
      run.SendInBackground(FileMessageHeader("big.bin", std::to_string(c.size)) +
                           content.substr(0, c.sent));
      ASSERT_TRUE(run.Finish());
    }
    EXPECT_EQ(run.Sink().Displayed(),
              Join({{AcceptLine(run.Peer())},
                    ReceivedFileHeaderLog("big.bin", std::to_string(c.size)),
                    c.ending}));
    EXPECT_EQ(DownloadListing(Downloads()), Listing{});
    EXPECT_EQ(OpenDescriptorsOf(Downloads() / "big.bin"), 0);
  }
  const std::string later = PatternBytes(200 * 1024, 25);
  SessionRun run(settings, registry);
  run.SendInBackground(FileMessage("big.bin", later));
  ASSERT_TRUE(run.Sink().WaitForLine("| File 'big.bin' received"));
  run.ClosePeer();
  ASSERT_TRUE(run.Finish());
  EXPECT_EQ(DownloadListing(Downloads()), (Listing{{"big.bin", later}}));
}

// A file is admitted against the space really free, not against what others announced: a
// peer that announces nearly the whole disk and sends nothing denies no one. The reserve is
// kept while files are written instead: on a disk whose free space is what its files leave of
// 16 MiB (15.2 MiB once the reserve is kept), of two files of 9 and 7 MiB that both started,
// the one that would cross the reserve stops there, and its part is removed.
TEST_F(SessionTest, KeepsTheReserveWhileWritingInsteadOfHoldingWhatPeersAnnounce) {
  constexpr std::uint64_t MiB = 1 << 20;
  constexpr std::uint64_t Disk = 16 * MiB;
  const fs::path downloads = Downloads();
  settings.stallLimit = std::chrono::seconds(10);
  settings.diskSpace = [downloads](int) {
    std::uint64_t used = 0;
    for (const auto& entry : fs::recursive_directory_iterator(downloads))
      if (entry.is_regular_file()) used += entry.file_size();
    return DiskSpace{used > Disk ? 0 : Disk - used, Disk};
  };
  SessionRun first(settings, registry);
  first.Send(FileMessageHeader("a.bin", std::to_string(9 * MiB)));
  ASSERT_TRUE(first.Sink().WaitForProgress({0, 0}));
  SessionRun second(settings, registry);
  second.Send(FileMessageHeader("b.bin", std::to_string(7 * MiB)));
  ASSERT_TRUE(second.Sink().WaitForProgress({0, 0})) << "7 MiB is free beside what a.bin has";

  const std::string content = PatternBytes(9 * MiB, 36);
  first.SendInBackground(content);
  ASSERT_TRUE(first.Sink().WaitForLine("| File 'a.bin' received"));
  second.SendInBackground(std::string(7 * MiB, 'b'));
  ASSERT_TRUE(second.Finish());
  const std::string stopped = second.Sink().Displayed().back();
  EXPECT_EQ(stopped.rfind("#Cannot write file \"" + Shown("b.bin") + "\": Not enough space: ", 0),
            0u)
      << stopped;
  EXPECT_TRUE(stopped.ends_with(" free, 819 KiB kept free; the partial file was removed"))
      << stopped;
  first.ClosePeer();
  ASSERT_TRUE(first.Finish());
  EXPECT_EQ(DownloadListing(Downloads()), (Listing{{"a.bin", content}}));
}

// The same on a real 16 MiB file system (mounting it needs root): a size beyond the disk is
// refused and the same-name file stays; of two files that fit alone but not together, both
// start, and the one that would cross the reserve stops there. A file that fits when it
// starts but cannot be written to the end, since another program filled the disk meanwhile,
// is removed; then a later file still fits. A resend of a 14 MiB file is refused, since the
// old file keeps its space until the new one is whole, and the line says by how much.
TEST_F(SessionTest, LeavesASmallRealDiskNeitherDamagedNorFull) {
  const ScopedTmpfs disk(Downloads(), "16m");
  if (!disk.Mounted()) GTEST_SKIP() << disk.Failure();
  OpenDownloads();
  constexpr std::size_t MiB = 1 << 20;
  settings.stallLimit = std::chrono::seconds(10);  // the files wait while the test looks
  const std::string old = PatternBytes(64 * 1024, 32);
  WriteFile(Downloads() / "big.bin", old);
  const auto refusal = [&](const std::string& name) {
    return "#Cannot create file \"" + Shown(name) + "\". Not enough space: ";
  };
  const auto startsWith = [](const std::string& line, const std::string& start) {
    return line.rfind(start, 0) == 0;
  };
  {
    SessionRun run(settings, registry);
    run.SendInBackground(FileMessageHeader("big.bin", std::to_string(1024 * MiB)) +
                         std::string(20 * MiB, 'z'));
    ASSERT_TRUE(run.Finish());
    EXPECT_TRUE(startsWith(run.Sink().Displayed().back(), refusal("big.bin") + "1.0 GiB needed"))
        << run.Sink().Displayed().back();
  }
  const std::string first = PatternBytes(10 * MiB, 33);
  SessionRun a(settings, registry);
  a.Send(FileMessageHeader("a.bin", std::to_string(first.size())));
  ASSERT_TRUE(a.Sink().WaitForProgress({0, 0}));
  {
    SessionRun b(settings, registry);
    b.Send(FileMessageHeader("b.bin", std::to_string(first.size())));
    ASSERT_TRUE(b.Sink().WaitForProgress({0, 0}));
    a.SendInBackground(first);
    ASSERT_TRUE(a.Sink().WaitForLine("| File 'a.bin' received"));
    b.SendInBackground(PatternBytes(first.size(), 34));
    ASSERT_TRUE(b.Finish());
    const std::string stopped = b.Sink().Displayed().back();
    EXPECT_TRUE(
        startsWith(stopped, "#Cannot write file \"" + Shown("b.bin") + "\": Not enough space: "))
        << stopped;
  }

  SessionRun c(settings, registry);
  c.Send(FileMessageHeader("c.bin", std::to_string(4 * MiB)));
  ASSERT_TRUE(c.Sink().WaitForProgress({0, 0}));
  WriteFile(Downloads() / "filler", std::string(5 * MiB, 'f'));
  c.SendInBackground(std::string(4 * MiB, 'c'));
  ASSERT_TRUE(c.Finish());
  const std::string full = c.Sink().Displayed().back();
  EXPECT_TRUE(startsWith(full, "#Cannot write file \"" + Shown("c.bin") + "\": ")) << full;
  EXPECT_TRUE(full.ends_with("; the partial file was removed")) << full;
  fs::remove(Downloads() / "filler");

  const std::string later = PatternBytes(MiB, 35);
  SessionRun d(settings, registry);
  d.Send(FileMessage("d.bin", later));
  d.ClosePeer();
  ASSERT_TRUE(d.Finish());
  EXPECT_EQ(d.Sink().Displayed().back(), DisconnectLine(d.Peer()));
  a.ClosePeer();
  ASSERT_TRUE(a.Finish());
  EXPECT_TRUE(DownloadListing(Downloads()) ==
              (Listing{{"a.bin", first}, {"big.bin", old}, {"d.bin", later}}));

  for (const char* name : {"a.bin", "big.bin", "d.bin"}) fs::remove(Downloads() / name);
  WriteFile(Downloads() / "r.bin", std::string(14 * MiB, 'r'));
  SessionRun resend(settings, registry);
  resend.Send(FileMessageHeader("r.bin", std::to_string(14 * MiB)));
  ASSERT_TRUE(resend.Finish());
  const std::string refused = resend.Sink().Displayed().back();
  EXPECT_TRUE(startsWith(refused, refusal("r.bin") + "14.0 MiB needed, ")) << refused;
  EXPECT_TRUE(refused.ends_with(" free, 819 KiB kept free")) << refused;
}

}  // namespace
