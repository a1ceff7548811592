// The session over real loopback connections: a raw peer socket writes the bytes a client
// would, the session runs on its own thread and stores into a temporary directory.
#include "session.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "connection.h"
#include "file_registry.h"
#include "loopback.h"
#include "session_fixture.h"
#include "system_error.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// ---------------------------------------------------------------------------------------
// The worked example and the message sequences of one connection.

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
    EXPECT_EQ(run.Sink().Displayed(), (Lines{"<Accept> from " + run.Peer(), run.Peer() + " disconected."}));
  }
}

TEST_F(SessionTest, AbortsAtAnUnknownMarker) {
  struct Case {
    const char* name;
    std::string stream;
    std::string quotedMarker;
    bool peerCloses = false;
  };
  const Case cases[] = {
      {"upper case line", "LINE\r\nText\r\n", "'LINE'"},
      {"capitalised file", "File\r\nx.txt\r\n1\r\nx", "'File'"},
      {"trailing blank", "line \r\nText\r\n", "'line '"},
      {"leading blank", " file\r\nx.txt\r\n1\r\nx", "' file'"},
      {"other word", "hello\r\nline\r\nText\r\n", "'hello'"},
      {"marker cut short by the peer", "li", "'li'", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionRun run(settings, registry);
    run.Send(c.stream);
    if (c.peerCloses) run.ClosePeer();
    ASSERT_TRUE(run.Finish());
    EXPECT_EQ(run.Sink().Displayed(), (Lines{
                                      "<Accept> from " + run.Peer(),
                                      "|------------------------------",
                                      "| Accepted marker: " + c.quotedMarker,
                                      "# Abort connection...",
                                      run.Peer() + " disconected.",
                                  }));
    EXPECT_FALSE(run.Connection().Active());
    EXPECT_EQ(DirectoryListing(root.Path()), (Listing{{"downloads", "<dir>"}}));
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
      {"second message counts only its own bytes",
       LineMessage("ab") + LineMessage("xyz12"),
       Join({LineBlock("'ab'", 4, 2), LineBlock("'xyz12'", 7, 5)})},
      {"leading and trailing blanks kept and measured", LineMessage("  padded  "),
       LineBlock("'  padded  '", 12, 10)},
      {"single quote doubled", LineMessage("it's"), LineBlock("'it''s'", 6, 4)},
      {"lone CR and LF stay inside the text", LineMessage("a\rb\nc"), LineBlock("'a\rb\nc'", 7, 5)},
      {"CR before the line end is text", "line\r\nx\r\r\n", LineBlock("'x\r'", 4, 2)},
      {"bytes above 127 counted as bytes", LineMessage("\xC3\xA9t\xC3\xA9"),
       LineBlock("'\xC3\xA9t\xC3\xA9'", 7, 5)},
      {"peer gone in the middle of the text", "line\r\npartial", LineBlock("'partial'", 7, 7)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionRun run(settings, registry);
    run.Send(c.stream);
    run.ClosePeer();
    ASSERT_TRUE(run.Finish());
    EXPECT_EQ(run.Sink().Displayed(),
              Join({{"<Accept> from " + run.Peer()}, c.blocks, {run.Peer() + " disconected."}}));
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
    EXPECT_EQ(run.Sink().Displayed(), (Lines{
                                      "<Accept> from " + run.Peer(),
                                      "|------------------------------",
                                      "| Accepted marker: 'line'",
                                      "| Dead line...",
                                      "+------------------------------",
                                  }));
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

  EXPECT_EQ(run.Sink().Displayed(), Join({
                                    {"<Accept> from " + run.Peer()},
                                    FileHeader("a.bin", "5021"),
                                    FileEnd("a.bin"),
                                    LineBlock("'after'", 7, 5),
                                    FileHeader("b.bin", "2"),
                                    FileEnd("b.bin"),
                                    FileHeader("c.bin", "0"),
                                    FileEnd("c.bin"),
                                    {run.Peer() + " disconected."},
                                }));
  EXPECT_EQ(DirectoryListing(Downloads()), (Listing{{"a.bin", first}, {"b.bin", "bb"}, {"c.bin", ""}}));
}

TEST_F(SessionTest, AcceptsSizeLinesThatConvert) {
  struct Case {
    const char* name;
    std::string sizeLine;
    std::size_t size;
  };
  const Case cases[] = {
      {"plain decimal", "5", 5},
      {"leading blanks", "  5", 5},
      {"plus sign", "+5", 5},
      {"dollar hexadecimal", "$1F", 31},
      {"0x hexadecimal", "0x1f", 31},
      {"upper case X prefix", "X1f", 31},
      {"minus zero", "-0", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir scratch;
    settings.downloadDir = scratch.Path().string() + "/";
    const std::string content = PatternBytes(c.size, 3);
    SessionRun run(settings, registry);
    run.Send(FileHeaderBytes("x.bin", c.sizeLine) + content + LineMessage("after"));
    run.ClosePeer();
    ASSERT_TRUE(run.Finish());
    EXPECT_EQ(run.Sink().Displayed(), Join({{"<Accept> from " + run.Peer()},
                                        FileHeader("x.bin", std::to_string(c.size)),
                                        FileEnd("x.bin"),
                                        LineBlock("'after'", 7, 5),
                                        {run.Peer() + " disconected."}}));
    EXPECT_EQ(DirectoryListing(scratch.Path()), (Listing{{"x.bin", content}}));
  }
}

// A size that cannot be received gets one "#" line; nothing about the file is logged or made.
TEST_F(SessionTest, RefusesSizeLinesThatCannotBeReceived) {
  struct Case {
    const char* name;
    std::string sizeLine;
    std::string failure;
  };
  const Case cases[] = {
      {"text after the digits", "5x", "#'5x' is not a valid integer value"},
      {"not a number", "abc", "#'abc' is not a valid integer value"},
      {"empty", "", "#'' is not a valid integer value"},
      {"trailing blank", "5 ", "#'5 ' is not a valid integer value"},
      {"beyond 64 bits", "9223372036854775808", "#'9223372036854775808' is not a valid integer value"},
      {"negative", "-1", "#Invalid file size: -1"},
      {"most negative", "-9223372036854775808", "#Invalid file size: -9223372036854775808"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionRun run(settings, registry);
    run.Send(FileHeaderBytes("x.bin", c.sizeLine) + "12345");
    ASSERT_TRUE(run.Finish());
    EXPECT_EQ(run.Sink().Displayed(), (Lines{
                                      "<Accept> from " + run.Peer(),
                                      "|------------------------------",
                                      "| Accepted marker: 'file'",
                                      c.failure,
                                  }));
    EXPECT_EQ(DirectoryListing(root.Path()), (Listing{{"downloads", "<dir>"}}));
  }
}

// Whatever directory part a name carries, the file lands directly in the download directory
// under its final component; the log shows the name as received.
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
    settings.downloadDir = (scratch.Path() / "downloads").string() + "/";
    SessionRun run(settings, registry);
    run.Send(FileMessage(c.received, "content"));
    run.ClosePeer();
    ASSERT_TRUE(run.Finish());
    EXPECT_EQ(run.Sink().Displayed(), Join({{"<Accept> from " + run.Peer()},
                                        FileHeader(c.received, "7"),
                                        FileEnd(c.received),
                                        {run.Peer() + " disconected."}}));
    EXPECT_EQ(DirectoryListing(scratch.Path()),
              (Listing{{"downloads", "<dir>"}, {"downloads/" + c.stored, "content"}}));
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
    EXPECT_EQ(DirectoryListing(Downloads()), (Listing{{"x.txt", c.content}}));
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
  EXPECT_EQ(run.Sink().Displayed(), Join({{"<Accept> from " + run.Peer()},
                                      FileHeader("empty.txt", "0"),
                                      FileEnd("empty.txt"),
                                      LineBlock("'after'", 7, 5),
                                      {run.Peer() + " disconected."}}));
  EXPECT_EQ(DirectoryListing(Downloads()), (Listing{{"empty.txt", ""}}));
  EXPECT_EQ(run.Sink().ProgressReports(), (ProgressCalls{{0, 0}}));
}

// The wait time applies to each wait for content, not to the whole file: 15 pauses of about
// a tenth of it add up to more than the wait time.
TEST_F(SessionTest, ReceivesContentArrivingOneByteAtATime) {
  const std::string content = PatternBytes(15, 5);
  SessionRun run(settings, registry);
  run.Send(FileHeaderBytes("slow.bin", "15"));
  for (char byte : content) {
    std::this_thread::sleep_for(20ms);
    run.Send(std::string(1, byte));
  }
  run.ClosePeer();
  ASSERT_TRUE(run.Finish());
  EXPECT_EQ(run.Sink().Displayed(), Join({{"<Accept> from " + run.Peer()},
                                      FileHeader("slow.bin", "15"),
                                      FileEnd("slow.bin"),
                                      {run.Peer() + " disconected."}}));
  EXPECT_EQ(DirectoryListing(Downloads()), (Listing{{"slow.bin", content}}));
}

// Each byte is sent only after the session reported the one before, so each read returns
// exactly one byte and the calls can be compared whole.
TEST_F(SessionTest, ReportsProgressOncePerReadWithThePositionAfterWriting) {
  SessionRun run(settings, registry);
  run.Send(FileHeaderBytes("p.bin", "4"));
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
TEST_F(SessionTest, ReadsALargeFileInBlocksAndReportsEach) {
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
  EXPECT_EQ(calls.back(), (ProgressCall{std::int64_t(content.size()), std::int64_t(content.size())}));
  std::int64_t previous = 0;
  for (std::size_t i = 1; i < calls.size(); ++i) {
    SCOPED_TRACE("progress call " + std::to_string(i));
    EXPECT_EQ(calls[i].second, std::int64_t(content.size()));
    EXPECT_GT(calls[i].first, previous);
    EXPECT_LE(calls[i].first - previous, 4096);
    previous = calls[i].first;
  }
}

// Content that stops coming aborts the connection; the file keeps every byte received.
TEST_F(SessionTest, AbortsWhenContentStopsAndKeepsThePartialFile) {
  struct Case {
    const char* name;
    std::function<void(SessionRun&)> stop;
  };
  const Case cases[] = {
      {"pause longer than the wait time", [](SessionRun&) {}},
      {"peer closes mid-file", [](SessionRun& run) { run.ClosePeer(); }},
      {"peer resets mid-file", [](SessionRun& run) { run.ResetPeer(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Downloads() / "part.bin");
    SessionRun run(settings, registry);
    run.Send(FileHeaderBytes("part.bin", "10") + "12345");
    ASSERT_TRUE(run.Sink().WaitForProgress({5, 10}));
    c.stop(run);
    ASSERT_TRUE(run.Finish());
    EXPECT_EQ(run.Sink().Displayed(), Join({{"<Accept> from " + run.Peer()},
                                        FileHeader("part.bin", "10"),
                                        {"# Abort connection..."}}));
    EXPECT_FALSE(run.Connection().Active());
    EXPECT_EQ(DirectoryListing(Downloads()), (Listing{{"part.bin", "12345"}}));
    EXPECT_EQ(OpenDescriptorsOf(Downloads() / "part.bin"), 0);
  }
}

// ---------------------------------------------------------------------------------------
// Lines have a length cap.

TEST_F(SessionTest, EndsAtALineWithoutEndLongerThanTheCap) {
  struct Case {
    const char* name;
    std::string before;
    Lines logged;  // after the accept line, before the "#" line
  };
  const Case cases[] = {
      {"marker", "", {}},
      {"text line", "line\r\n", {"|------------------------------", "| Accepted marker: 'line'"}},
      {"file name", "file\r\n", {"|------------------------------", "| Accepted marker: 'file'"}},
      {"size line", "file\r\nx.bin\r\n", {"|------------------------------", "| Accepted marker: 'file'"}},
  };
  settings.maxLineLength = 1024 * 1024;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionRun run(settings, registry);
    run.SendInBackground(c.before + std::string(2 * 1024 * 1024, '7'));
    ASSERT_TRUE(run.Finish());
    EXPECT_EQ(run.Sink().Displayed(),
              Join({{"<Accept> from " + run.Peer()},
                    c.logged,
                    {"#Line too long: more than 1048576 bytes without a line end"}}));
    EXPECT_EQ(DirectoryListing(root.Path()), (Listing{{"downloads", "<dir>"}}));
  }
}

// The cap is the configured one, and a line of exactly that length is still whole.
TEST_F(SessionTest, AppliesTheConfiguredLineCap) {
  struct Case {
    const char* name;
    std::size_t length;
    Lines logged;
  };
  const std::string fits(16, 'f');
  const Case cases[] = {
      {"line of the cap's length", 16, LineBlock("'" + fits + "'", 18, 16)},
      {"one byte more", 17, {"|------------------------------", "| Accepted marker: 'line'",
                             "#Line too long: more than 16 bytes without a line end"}},
  };
  settings.maxLineLength = 16;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionRun run(settings, registry);
    run.Send(LineMessage(std::string(c.length, 'f')));
    ASSERT_TRUE(run.Sink().WaitForLine(c.logged.back()));
    run.ClosePeer();
    ASSERT_TRUE(run.Finish());
    Lines lines = run.Sink().Displayed();
    if (!lines.empty() && lines.back() == run.Peer() + " disconected.") lines.pop_back();
    EXPECT_EQ(lines, Join({{"<Accept> from " + run.Peer()}, c.logged}));
  }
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
  const Listing before = DirectoryListing(root.Path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionRun run(settings, registry);
    run.Send(FileMessage(c.received, "abc") + LineMessage("never read"));
    ASSERT_TRUE(run.Finish());
    EXPECT_EQ(run.Sink().Displayed(),
              Join({{"<Accept> from " + run.Peer()},
                    FileHeader(c.received, "3"),
                    {"#Cannot create file \"" + settings.downloadDir + c.finalComponent +
                     "\". Invalid file name"}}));
    EXPECT_EQ(DirectoryListing(root.Path()), before);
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
       [](const fs::path& dir, SessionSettings&) { fs::create_directory(dir / "downloads" / "x.txt"); },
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
      {"missing download directory",
       [](const fs::path& dir, SessionSettings& s) { s.downloadDir = (dir / "missing").string() + "/"; },
       ENOENT},
      {"download directory is a file",
       [](const fs::path& dir, SessionSettings& s) {
         WriteFile(dir / "plain", "");
         s.downloadDir = (dir / "plain").string() + "/";
       },
       ENOTDIR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir scratch;
    fs::create_directory(scratch.Path() / "downloads");
    SessionSettings caseSettings = settings;
    caseSettings.downloadDir = (scratch.Path() / "downloads").string() + "/";
    c.prepare(scratch.Path(), caseSettings);
    const Listing before = DirectoryListing(scratch.Path());
    SessionRun run(caseSettings, registry);
    run.Send(FileMessage("x.txt", "abc"));
    ASSERT_TRUE(run.Finish());
    EXPECT_EQ(run.Sink().Displayed(),
              Join({{"<Accept> from " + run.Peer()},
                    FileHeader("x.txt", "3"),
                    {"#Cannot create file \"" + caseSettings.downloadDir + "x.txt\". " + ErrnoText(c.error)}}));
    EXPECT_EQ(DirectoryListing(scratch.Path()), before);
  }
}

// ---------------------------------------------------------------------------------------
// Sessions side by side: each writes only its own file.

TEST_F(SessionTest, RefusesANameThatAnotherSessionIsReceiving) {
  const std::string firstContent = PatternBytes(10, 21);
  SessionRun first(settings, registry);
  first.Send(FileHeaderBytes("x.bin", "10") + firstContent.substr(0, 5));
  ASSERT_TRUE(first.Sink().WaitForProgress({5, 10}));

  SessionRun second(settings, registry);
  second.Send(FileMessage("x.bin", "other"));
  ASSERT_TRUE(second.Finish());
  EXPECT_EQ(second.Sink().Displayed(),
            Join({{"<Accept> from " + second.Peer()},
                  FileHeader("x.bin", "5"),
                  {"#Cannot create file \"" + settings.downloadDir +
                   "x.bin\". The file is being received on another connection"}}));

  first.Send(firstContent.substr(5));
  first.ClosePeer();
  ASSERT_TRUE(first.Finish());
  EXPECT_EQ(first.Sink().Displayed(), Join({{"<Accept> from " + first.Peer()},
                                        FileHeader("x.bin", "10"),
                                        FileEnd("x.bin"),
                                        {first.Peer() + " disconected."}}));
  EXPECT_EQ(DirectoryListing(Downloads()), (Listing{{"x.bin", firstContent}}));

  // Once the first is done with the name, it is free again.
  SessionRun third(settings, registry);
  third.Send(FileMessage("x.bin", "third"));
  third.ClosePeer();
  ASSERT_TRUE(third.Finish());
  EXPECT_EQ(DirectoryListing(Downloads()), (Listing{{"x.bin", "third"}}));
}

TEST_F(SessionTest, AbortOfOneSessionLeavesAnotherSessionsFileOpen) {
  const std::string content = PatternBytes(10, 22);
  // This one must outwait the other's stall without stalling itself.
  SessionSettings patient = settings;
  patient.dataWaitTimeout = 10'000;
  SessionRun writing(patient, registry);
  writing.Send(FileHeaderBytes("a.bin", "10") + content.substr(0, 5));
  ASSERT_TRUE(writing.Sink().WaitForProgress({5, 10}));

  SessionRun stalling(settings, registry);
  stalling.Send(FileHeaderBytes("b.bin", "10") + "123");
  ASSERT_TRUE(stalling.Finish());
  ASSERT_EQ(stalling.Sink().Displayed().back(), "# Abort connection...");
  SessionRun badMarker(settings, registry);
  badMarker.Send("LINE\r\n");
  ASSERT_TRUE(badMarker.Finish());

  writing.Send(content.substr(5));
  writing.ClosePeer();
  ASSERT_TRUE(writing.Finish());
  EXPECT_EQ(writing.Sink().Displayed(), Join({{"<Accept> from " + writing.Peer()},
                                          FileHeader("a.bin", "10"),
                                          FileEnd("a.bin"),
                                          {writing.Peer() + " disconected."}}));
  EXPECT_EQ(DirectoryListing(Downloads()), (Listing{{"a.bin", content}, {"b.bin", "123"}}));
}

// ---------------------------------------------------------------------------------------
// A file the system will not take in full: the session ends with the system's reason and
// keeps, closed, what was written. The file size limit stands in for a full disk.

TEST_F(SessionTest, EndsWhenWritingTheFileFails) {
  constexpr std::size_t Limit = 64 * 1024;
  struct Case {
    const char* name;
    std::size_t size;  // declared size
    std::size_t sent;  // content bytes the peer sends before it goes quiet
    Lines ending;
  };
  const std::string failure =
      "#Cannot write file \"" + settings.downloadDir + "big.bin\": " + ErrnoText(EFBIG);
  const Case cases[] = {
      {"when everything is written out at the end", 100 * 1024, 100 * 1024, {failure}},
      {"in the middle of the file", 600 * 1024, 600 * 1024, {failure}},
      {"when an abort writes out what was held", 200 * 1024, 100 * 1024,
       {"# Abort connection...", failure}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Downloads() / "big.bin");
    const std::string content = PatternBytes(c.size, 23);
    SessionRun run(settings, registry);
    {
      const ScopedFileSizeLimit limit(Limit);
      run.SendInBackground(FileHeaderBytes("big.bin", std::to_string(c.size)) + content.substr(0, c.sent));
      ASSERT_TRUE(run.Finish());
    }
    EXPECT_EQ(run.Sink().Displayed(), Join({{"<Accept> from " + run.Peer()},
                                        FileHeader("big.bin", std::to_string(c.size)),
                                        c.ending}));
    EXPECT_EQ(DirectoryListing(Downloads()), (Listing{{"big.bin", content.substr(0, Limit)}}));
    EXPECT_EQ(OpenDescriptorsOf(Downloads() / "big.bin"), 0);
  }
}

}  // namespace
