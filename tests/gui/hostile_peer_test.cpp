// The whole Server program (window, listener and sessions) against peers that send what no
// client of ours would, that stall, flood or vanish, and against a full disk. Each case runs
// beside a normal transfer on another connection and is followed by one more; nothing may
// appear outside downloads/, and the log must stay the program's own.
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QPlainTextEdit>
#include <QTextDocument>

#include "common/core/line_batch.h"
#include "common/core/system_error.h"
#include "common/core/text.h"
#include "common/ui/activity_log.h"
#include "common/ui/control_names.h"
#include "common/ui/marked_name.h"
#include "server/core/tcp_listener.h"
#include "server/notifier.h"
#include "server/server_window.h"
#include "tests/support/background_sender.h"
#include "tests/support/directory_listing.h"
#include "tests/support/log_follower.h"
#include "tests/support/log_marks.h"
#include "tests/support/loopback.h"
#include "tests/support/messages.h"
#include "tests/support/parallel_transfer.h"
#include "tests/support/process_probe.h"
#include "tests/support/recording_notifier.h"
#include "tests/support/scoped_tmpfs.h"
#include "tests/support/sender_process.h"
#include "tests/support/server_under_faults.h"
#include "tests/support/temp_dir.h"
#include "tests/support/window_probe.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Whatever a peer announces or floods, the process may not grow by more than this; it is a
// guard against buffers sized by the peer, not a measure of the program's needs.
constexpr std::size_t MemoryMargin = 32 * 1024 * 1024;
// A flood of lines may take what the log's newest lines take, and not much more.
constexpr std::size_t FloodMemoryMargin = 64 * 1024 * 1024;
// Megabyte lines from ten peers at once: each session, and each of the test's own senders,
// holds a few copies of the line it is at.
constexpr std::size_t LongLineMemoryMargin = 128 * 1024 * 1024;

// The full path by which the log names a file in downloads/, from its name as the log shows
// it; the server runs in the test's working directory.
std::string FullPath(const std::string& shownName) {
  return fs::current_path().string() + "/downloads/" + shownName;
}
std::string InvalidName(const std::string& shownName) {
  return "#Cannot create file \"" + FullPath(shownName) + "\". Invalid file name";
}
std::string RefusedBySystem(const std::string& shownName, int error) {
  return "#Cannot create file \"" + FullPath(shownName) + "\". " + ErrnoText(error);
}

// ---------------------------------------------------------------------------------------
// Names: stored directly in downloads/ by their final component, or refused.

TEST_F(ServerUnderFaults, NamesLandOnlyDirectlyInDownloadsOrAreRefused) {
  // A place outside that absolute names and planted links point at.
  const TempDir elsewhere;
  const std::string absolute = (elsewhere.Path() / "x").string();
  const std::string longName(300, 'n');
  const std::string forging = "a\n[10:00:00 am] Server stoped";
  const auto nothing = [](const fs::path&) {};
  const auto linkToElsewhere = [&](const fs::path& downloads) {
    fs::create_directory_symlink(elsewhere.Path(), downloads / "linked");
  };
  struct Case {
    std::string name;
    std::string sent;
    std::string shown;    // as the log shows it, without quotes
    std::string stored;   // the file made in downloads/, empty when refused
    std::string refusal;  // the "#" line instead
    std::function<void(const fs::path& downloads)> prepare;
  };
  const std::vector<Case> cases = {
      {"parent directory", "../x", "../x", "x", "", nothing},
      {"absolute path outside", absolute, absolute, "x", "", nothing},
      {"nested directories", "a/b/c", "a/b/c", "c", "", nothing},
      {"backslashes and a drive", "C:\\..\\y", "C:\\..\\y", "y", "", nothing},
      {"dot dot", "..", "..", "", InvalidName(".."), nothing},
      {"ends in dot dot", "a/..", "a/..", "", InvalidName(".."), nothing},
      {"dot", ".", ".", "", InvalidName("."), nothing},
      {"empty", "", "", "", InvalidName(""), nothing},
      {"ends in a slash", "dir/", "dir/", "", InvalidName(""), nothing},
      {"NUL inside", std::string("ok\0x", 4), "ok" + Mark("NUL") + "x", "",
       InvalidName("ok" + Mark("NUL") + "x"), nothing},
      {"300 bytes", longName, longName, "", InvalidName(longName), nothing},
      {"an existing subdirectory", "sub", "sub", "", RefusedBySystem("sub", EISDIR),
       [](const fs::path& downloads) {
         fs::create_directory(downloads / "sub");
         WriteFile(downloads / "sub" / "kept", "kept");
       }},
      // Escape bytes break no line of the log and show as they are.
      {"screen-clearing escape", "\x1b[2J\x1b[Hx", "\x1b[2J\x1b[Hx", "\x1b[2J\x1b[Hx", "", nothing},
      {"terminal title escape", "\x1b]0;owned\x07", "\x1b]0;owned\x07", "\x1b]0;owned\x07", "",
       nothing},
      {"carriage return inside", "a\rb", "a" + Mark("CR") + "b", "a\rb", "", nothing},
      // The colons of the stamp are separators too.
      {"line feed and a forged log line", forging, "a" + Mark("LF") + "[10:00:00 am] Server stoped",
       "00 am] Server stoped", "", nothing},
      {"Unicode line separator",
       "a\xE2\x80\xA8"
       "b",
       "a" + Mark("LS") + "b",
       "a\xE2\x80\xA8"
       "b",
       "", nothing},
      {"name reversed for the reader",
       "report\xE2\x80\xAE"
       "fdp.exe",
       "report" + Mark("RLO") + "fdp.exe",
       "report\xE2\x80\xAE"
       "fdp.exe",
       "", nothing},
      {"link planted to a file outside", "planted.txt", "planted.txt", "",
       RefusedBySystem("planted.txt", ELOOP),
       [&](const fs::path& downloads) {
         WriteFile(Root() / "outside.txt", "secret");
         fs::create_symlink(Root() / "outside.txt", downloads / "planted.txt");
       }},
      {"dangling link to an absolute place", "dangling.txt", "dangling.txt", "",
       RefusedBySystem("dangling.txt", ELOOP),
       [&](const fs::path& downloads) {
         fs::create_symlink(elsewhere.Path() / "planted", downloads / "dangling.txt");
       }},
      {"link to a directory outside", "linked", "linked", "", RefusedBySystem("linked", ELOOP),
       linkToElsewhere},
      {"through a linked directory", "linked/x", "linked/x", "x", "", linkToElsewhere},
      // Replaced, not written through: the outside file keeps its content.
      {"hard link planted to a file outside", "hard.txt", "hard.txt", "hard.txt", "",
       [&](const fs::path& downloads) {
         WriteFile(Root() / "outside-hard.txt", "secret");
         fs::create_hard_link(Root() / "outside-hard.txt", downloads / "hard.txt");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearDownloads();
    c.prepare(Downloads());
    Listing expected = DownloadListing(Downloads());
    if (!c.stored.empty()) expected[c.stored] = "content";
    std::string peer;
    const Lines log = BesideNormalTransfer([&] {
      RawPeer hostile = Accepted();
      peer = hostile.Name();
      EXPECT_TRUE(hostile.Send(FileMessage(c.sent, "content")));
      hostile.Close();
    });
    const Lines ending = c.refusal.empty()
                             ? Join({ReceivedFileEndLog(c.shown), {DisconnectLine(peer)}})
                             : Lines{c.refusal};
    EXPECT_EQ(log, Join({{AcceptLine(peer)}, ReceivedFileHeaderLog(c.shown, "7"), ending}));
    EXPECT_EQ(DownloadListing(Downloads()), expected);
    EXPECT_EQ(DirectoryListing(elsewhere.Path()), Listing{});
  }
  EXPECT_EQ(ReadFile(Root() / "outside.txt"), "secret");
  EXPECT_EQ(ReadFile(Root() / "outside-hard.txt"), "secret");
}

// A FIFO planted in downloads/ under the name a peer sends: opening it for writing waits for
// a reader that never comes, and a writer it found would get the content.
TEST_F(ServerUnderFaults, FifoPlantedInDownloadsIsRefused) {
  ASSERT_EQ(::mkfifo((Downloads() / "pipe").c_str(), 0644), 0);
  std::string accept;
  const Lines log = BesideNormalTransfer([&] {
    RawPeer hostile = Accepted();
    accept = AcceptLine(hostile.Name());
    EXPECT_TRUE(hostile.Send(FileMessage("pipe", "abc")));
    hostile.Close();
  });
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(Lines(log.begin(), log.end() - 1),
            Join({{accept}, ReceivedFileHeaderLog("pipe", "3")}));
  EXPECT_TRUE(log.back().starts_with("#Cannot create file \"" + FullPath("pipe") + "\". "))
      << log.back();
  EXPECT_EQ(DownloadListing(Downloads()), (Listing{{"pipe", "<special>"}}));
}

// A peer's text shows inside one of the program's lines, what could break it marked, never as
// a line of its own.
TEST_F(ServerUnderFaults, PeerTextNeverPassesForALogLine) {
  const std::string stamped = "[10:00:00 am] Server stoped";
  struct Case {
    const char* name;
    std::string stream;
    std::function<Lines(const std::string& peer)> expected;  // after the accept line
  };
  const Case cases[] = {
      {"line feed and a stamp in a text line", LineMessage("hi\n" + stamped),
       [&](const std::string& peer) {
         return Join({ReceivedLineLog("hi" + Mark("LF") + stamped, 2 + 1 + stamped.size() + 2,
                                      3 + stamped.size()),
                      {DisconnectLine(peer)}});
       }},
      // The conversion's message carries the text as it came, inside the program's own line.
      {"a stamped log line where the size belongs",
       FileMessageHeader("evil", "[10:00:00 am] | File 'passwd' received"),
       [](const std::string&) {
         return Join({AcceptedMarkerLog("file"),
                      {"#'[10:00:00 am] | File 'passwd' received' is not a valid integer value"}});
       }},
      {"escape sequences in a marker", "\x1b[2J\x1b[1;1H" + stamped + "\r\n",
       [&](const std::string& peer) {
         return Join({AcceptedMarkerLog("\x1b[2J\x1b[1;1H" + stamped),
                      {"# Abort connection...", DisconnectLine(peer)}});
       }},
      {"paragraph separator and next line",
       LineMessage("a\xE2\x80\xA9" + stamped +
                   "\xC2\x85"
                   "b"),
       [&](const std::string& peer) {
         return Join(
             {ReceivedLineLog("a" + Mark("PS") + stamped + Mark("NEL") + "b",
                              1 + 3 + stamped.size() + 2 + 1 + 2, 1 + 3 + stamped.size() + 2 + 1),
              {DisconnectLine(peer)}});
       }},
      {"vertical tab, form feed and delete",
       LineMessage("a\x0b\x0c\x7f"
                   "b"),
       [](const std::string& peer) {
         return Join({ReceivedLineLog("a" + Mark("VT") + Mark("FF") +
                                          "\x7f"
                                          "b",
                                      7, 5),
                      {DisconnectLine(peer)}});
       }},
      // The log box's document takes these two for frame boundaries and starts a new line.
      {"frame boundary and a stamp", LineMessage("a\xEF\xB7\x90" + stamped + "\xEF\xB7\x91"),
       [&](const std::string& peer) {
         return Join({ReceivedLineLog("a" + Mark("U+FDD0") + stamped + Mark("U+FDD1"),
                                      1 + 3 + stamped.size() + 3 + 2, 1 + 3 + stamped.size() + 3),
                      {DisconnectLine(peer)}});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string peer;
    const Lines log = BesideNormalTransfer([&] {
      RawPeer hostile = Accepted();
      peer = hostile.Name();
      EXPECT_TRUE(hostile.Send(c.stream));
      hostile.Close();
    });
    EXPECT_EQ(log, Join({{AcceptLine(peer)}, c.expected(peer)}));
    EXPECT_EQ(DownloadListing(Downloads()), Listing{});
  }
}

// Blanks that fill a row push the peer's forged line onto a row of its own, which starts
// right of where every line of the program starts.
TEST_F(ServerUnderFaults, WrappedPeerTextStartsNoRowWhereALineStarts) {
  const std::string forged = "[10:00:00] Server stoped";
  const std::string text = std::string(4000, ' ') + forged;
  std::string peer;
  const Lines log = BesideNormalTransfer([&] {
    RawPeer hostile = Accepted();
    peer = hostile.Name();
    EXPECT_TRUE(hostile.Send(LineMessage(text)));
    hostile.Close();
  });
  EXPECT_EQ(log, SessionLog(peer, {ReceivedLineLog(text, text.size() + 2, text.size())}));
  const std::vector<DrawnRow> rows = DrawnRows(LogBox());
  ASSERT_FALSE(rows.empty());
  bool forgedRow = false;
  for (const DrawnRow& row : rows) {
    SCOPED_TRACE(row.text.left(40).toStdString());
    if (row.beginsLine) {
      EXPECT_EQ(row.x, rows.front().x);
    } else {
      EXPECT_GE(row.x, rows.front().x + 8);
      forgedRow = forgedRow || row.text.startsWith(QString::fromStdString(forged));
    }
  }
  EXPECT_TRUE(forgedRow);
}

// Every line draws what stands outside its outermost quotes left to right, and what stands
// between them between them.
testing::AssertionResult DrawnInOrder(const DrawnLine& line) {
  const std::vector<qreal>& place = line.places;
  const qsizetype open = line.text.indexOf(u'\'');
  const qsizetype close = line.text.lastIndexOf(u'\'');
  const auto outside = [&](qsizetype i) { return open < 0 || i <= open || i >= close; };
  qreal last = -1;
  for (qsizetype i = 0; i < line.text.size(); ++i) {
    if (place[i] < 0) continue;
    const bool inOrder =
        outside(i) ? place[i] > last : place[i] > place[open] && place[i] < place[close];
    if (!inOrder)
      return testing::AssertionFailure()
             << "character " << i << " out of place in \"" << line.text.toStdString() << "\"";
    if (outside(i)) last = place[i];
  }
  return testing::AssertionSuccess();
}

// Names that differ only in characters that take no room show apart, each landing under its
// own name; text written right to left, with digits and quotes, moves nothing around it.
TEST_F(ServerUnderFaults, NamesThatDifferOnlyInWhatTakesNoRoomShowApartAndNothingMoves) {
  struct Hidden {
    const char* bytes;
    const char* mark;
  };
  const Hidden hidden[] = {{"\xE2\x80\x8B", "ZWSP"}, {"\xE2\x80\x8C", "ZWNJ"},
                           {"\xE2\x80\x8D", "ZWJ"},  {"\xE2\x80\x8E", "LRM"},
                           {"\xE2\x80\x8F", "RLM"},  {"\xD8\x9C", "ALM"},
                           {"\xE2\x81\xA0", "WJ"},   {"\xE2\x81\xA2", "U+2062"},
                           {"\xEF\xBB\xBF", "BOM"},  {"\xC2\xAD", "SHY"}};
  const std::string hebrew = "\xD7\x90\xD7\x91 12 '\xD7\x92";
  const std::string arabic = "\xD9\x85\xD9\x84\xD9\x81 \xD9\xA1\xD9\xA2.txt";
  std::string stream;
  Lines expected;
  Listing landed;
  for (const Hidden& h : hidden) {
    const std::string name = std::string("x") + h.bytes + ".txt";
    const std::string shown = "x" + Mark(h.mark) + ".txt";
    stream += FileMessage(name, "1");
    expected = Join({expected, ReceivedFileLog(shown, "1")});
    landed[name] = "1";
  }
  stream += LineMessage(hebrew) + FileMessage(arabic, "22");
  landed[arabic] = "22";
  std::string peer;
  const Lines log = BesideNormalTransfer([&] {
    RawPeer hostile = Accepted();
    peer = hostile.Name();
    EXPECT_TRUE(hostile.Send(stream));
    hostile.Close();
  });
  const std::string quotedHebrew = "\xD7\x90\xD7\x91 12 ''\xD7\x92";
  EXPECT_EQ(log, SessionLog(peer, {expected,
                                   ReceivedLineLog(quotedHebrew, hebrew.size() + 2, hebrew.size()),
                                   ReceivedFileLog(arabic, "2")}));
  EXPECT_EQ(DownloadListing(Downloads()), landed);
  for (const DrawnLine& line : DrawnLines(LogBox())) EXPECT_TRUE(DrawnInOrder(line));
}

// Names that could break or turn a notice around show marked in it, and thousands of files
// at once raise a notice every quiet time at most, which together tell of every file.
TEST_F(ServerUnderFaults, NoticesShowNamesMarkedAndGatherFloodsOfFiles) {
  constexpr auto Quiet = std::chrono::milliseconds(300);
  constexpr std::size_t Files = 3000;
  std::vector<Notice> notices;
  Form().SetNotifier(std::make_unique<RecordingNotifier>(notices), Quiet);
  QWidget other;
  other.show();
  other.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&other));

  std::string stream = FileMessage("a\nb", "1");
  for (std::size_t i = 0; i < Files; ++i) stream += FileMessage("f" + std::to_string(i), "");
  stream += FileMessage(
                "c\xE2\x80\xA8"
                "d",
                "") +
            FileMessage(
                "report\xE2\x80\xAE"
                "fdp.exe",
                "1");
  const auto start = std::chrono::steady_clock::now();
  RawPeer hostile = Accepted();
  EXPECT_TRUE(hostile.Send(stream));
  hostile.Close();
  ASSERT_TRUE(WaitForLine("| File 'report" + Mark("RLO") + "fdp.exe' received"));
  ProcessEventsFor(int(3 * Quiet.count()));
  const auto took = std::chrono::steady_clock::now() - start;

  ASSERT_FALSE(notices.empty());
  EXPECT_LE(notices.size(), std::size_t(took / Quiet) + 2);
  std::size_t told = 0;
  for (const Notice& notice : notices) {
    const QString text = notice.summary + notice.body;
    EXPECT_FALSE(text.contains(u'\n') || text.contains(QChar(0x2028)) ||
                 text.contains(QChar(0x202E)))
        << text.toStdString();
    told += notice.summary == QStringLiteral("File received")
                ? 1
                : notice.summary.section(u' ', 0, 0).toULong();
  }
  EXPECT_EQ(told, Files + 3);
  EXPECT_TRUE(notices.front().body.startsWith(MarkedName("a\nb", NameForm::Markup)));
  EXPECT_TRUE(notices.front().body.contains(QStringLiteral("a<b>[LF]</b>b")));
  EXPECT_TRUE(
      notices.back().body.startsWith(MarkedName("report\xE2\x80\xAE"
                                                "fdp.exe",
                                                NameForm::Markup)));
  EXPECT_TRUE(LogIsWellFormed());
}

// ---------------------------------------------------------------------------------------
// Size lines.

TEST_F(ServerUnderFaults, AnnouncedSizesAreReceivedOrRefusedInBoundedMemory) {
  const std::string part = PatternBytes(1000, 5);
  const Lines abort = {
      "# Abort connection...",
      "#The part received is \"" + FullPath("size.bin.part") + "\": 1000 of 100000000 bytes"};
  // No disk holds these, so they are refused before the file is made; the line goes on with
  // what this disk has free.
  const auto noSpace = [](const std::string& needed) {
    return Lines{"#Cannot create file \"" + FullPath("size.bin") +
                 "\". Not enough space: " + needed + " needed, "};
  };
  struct Case {
    const char* name;
    std::string sizeLine;
    std::string content;
    std::string shownSize;  // empty: refused before anything about the file is logged
    Lines ending;
    Listing stored;
  };
  const auto refused = [](const std::string& failure) {
    return Join({AcceptedMarkerLog("file"), {failure}});
  };
  const Case cases[] = {
      {"negative", "-1", "12345", "", refused("#Invalid file size: -1"), {}},
      {"not a number", "abc", "12345", "", refused("#'abc' is not a valid integer value"), {}},
      {"empty", "", "12345", "", refused("#'' is not a valid integer value"), {}},
      {"2 to the 64th",
       "18446744073709551616",
       "12345",
       "",
       refused("#'18446744073709551616' is not a valid integer value"),
       {}},
      {"plus sign", "+5", "12345", "5", ReceivedFileEndLog("size.bin"), {{"size.bin", "12345"}}},
      {"leading blank",
       " 5",
       "12345",
       "5",
       ReceivedFileEndLog("size.bin"),
       {{"size.bin", "12345"}}},
      {"10 to the 8th, then the peer closes",
       "100000000",
       part,
       "100000000",
       abort,
       {{"size.bin.part", part}}},
      {"10 to the 18th",
       "1000000000000000000",
       part,
       "1000000000000000000",
       noSpace("888 PiB"),
       {}},
      {"largest 64-bit size",
       "9223372036854775807",
       part,
       "9223372036854775807",
       noSpace("8.0 EiB"),
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearDownloads();
    const MemoryPeak memory;
    std::string peer;
    const Lines log = BesideNormalTransfer([&] {
      RawPeer hostile = Accepted();
      peer = hostile.Name();
      EXPECT_TRUE(hostile.Send(FileMessageHeader("size.bin", c.sizeLine) + c.content));
      hostile.Close();
    });
    EXPECT_LT(memory.Growth(), MemoryMargin);
    Lines expected = {AcceptLine(peer)};
    if (!c.shownSize.empty())
      expected = Join({expected, ReceivedFileHeaderLog("size.bin", c.shownSize)});
    expected = Join({expected, c.ending});
    if (c.ending == ReceivedFileEndLog("size.bin")) expected.push_back(DisconnectLine(peer));
    if (!log.empty() && log.back().starts_with("#Cannot create file") &&
        log.back().starts_with(expected.back()))
      expected.back() = log.back();
    EXPECT_EQ(log, expected);
    EXPECT_EQ(DownloadListing(Downloads()), c.stored);
    EXPECT_EQ(OpenDescriptorsOf(Downloads() / "size.bin"), 0);
  }
}

// ---------------------------------------------------------------------------------------
// How the bytes arrive.

// Cut between the CR and the LF of every line end.
std::vector<std::string> CutInsideLineEnds(const std::string& stream) {
  std::vector<std::string> pieces(1);
  for (std::size_t i = 0; i < stream.size(); ++i) {
    pieces.back() += stream[i];
    if (stream[i] == '\r' && i + 1 < stream.size() && stream[i + 1] == '\n') pieces.emplace_back();
  }
  return pieces;
}

std::vector<std::string> CutEvery(const std::string& stream, std::size_t length) {
  std::vector<std::string> pieces;
  for (std::size_t i = 0; i < stream.size(); i += length)
    pieces.push_back(stream.substr(i, length));
  return pieces;
}

TEST_F(ServerUnderFaults, HoweverTheBytesAreCutTheResultsAndTheLogAreTheSame) {
  // Content that looks like the next message must stay content.
  const std::string tricky =
      "ab\r\nfile\r\nx.bin\r\n3\r\nxyz\r\n" + PatternBytes(1500, 4) + "\r\nline\r\nfake\r\n";
  const std::string trickySize = std::to_string(tricky.size());
  // The messages back to back, cut where each size line ends.
  const std::vector<std::string> afterSizeLines = {
      LineMessage("first") + FileMessageHeader("c.bin", trickySize),
      tricky + FileMessageHeader("empty.bin", "0"),
      LineMessage("last") + FileMessageHeader("d.bin", "2"),
      "\r\n",
  };
  std::string stream;
  for (const std::string& piece : afterSizeLines) stream += piece;
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    int pauseMs;
  };
  const Case cases[] = {
      {"one write", {stream}, 0},
      {"one byte per write", OneBytePieces(stream), 0},
      {"cut inside every line end", CutInsideLineEnds(stream), 3},
      {"cut right after each size line", afterSizeLines, 3},
      {"cut every 7 bytes", CutEvery(stream, 7), 1},
  };
  const Listing stored = {{"c.bin", tricky}, {"empty.bin", ""}, {"d.bin", "\r\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearDownloads();
    std::string peer;
    const Lines log = BesideNormalTransfer([&] {
      RawPeer hostile = Accepted();
      peer = hostile.Name();
      EXPECT_TRUE(hostile.SendPieces(c.pieces, c.pauseMs));
      hostile.Close();
    });
    EXPECT_EQ(
        log, SessionLog(peer, {ReceivedLineLog("first", 7, 5), ReceivedFileLog("c.bin", trickySize),
                               ReceivedFileLog("empty.bin", "0"), ReceivedLineLog("last", 6, 4),
                               ReceivedFileLog("d.bin", "2")}));
    EXPECT_EQ(DownloadListing(Downloads()), stored);
  }
}

// ---------------------------------------------------------------------------------------
// Floods: lines far beyond the cap end their own session only.

TEST_F(ServerUnderFaults, OverlongLinesEndTheirSessionAtTheCapInBoundedMemory) {
  constexpr std::size_t Mebi = 1024 * 1024;
  const Lines fileMarker = AcceptedMarkerLog("file");
  struct Case {
    const char* name;
    std::string before;
    std::size_t length;
    std::string lineEnd;
    Lines logged;  // between the accept line and the cap's line
  };
  const Case cases[] = {
      {"marker of 64 MiB without a line end", "", 64 * Mebi, "", {}},
      {"marker line of 10 MB", "", 10'000'000, "\r\n", {}},
      {"file name of 10 MB", "file\r\n", 10'000'000, "\r\n", fileMarker},
      {"size line of 64 MiB without a line end", "file\r\nx.bin\r\n", 64 * Mebi, "", fileMarker},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MemoryPeak memory;
    std::string peer;
    const Lines log = BesideNormalTransfer([&] {
      const std::size_t from = LogSize();
      RawPeer hostile = Accepted();
      peer = hostile.Name();
      BackgroundSender flood(hostile.Fd(), c.before, c.length, c.lineEnd);
      EXPECT_TRUE(WaitForLine(LineCapReached, from));
      EXPECT_TRUE(hostile.ClosedByServer());
      flood.Join();
    });
    EXPECT_LT(memory.Growth(), MemoryMargin);
    EXPECT_EQ(log, Join({{AcceptLine(peer)}, c.logged, {std::string(LineCapReached)}}));
    EXPECT_EQ(DownloadListing(Downloads()), Listing{});
  }
}

// The stamp of a line as a LogFollower hands it over, and the line without it.
struct StampedLine {
  std::string stamp;
  std::string text;
};
StampedLine Split(const QString& followed) {
  const std::string line = followed.toStdString();
  const std::size_t end = line.find("] ");
  if (end == std::string::npos) return {"", line};
  return {line.substr(0, end + 2), line.substr(end + 2)};
}

// What a LogFollower sees of a stamped line of ASCII that is too long to show whole: its
// first bytes, and the mark of the bytes not shown, drawn as text between thin spaces.
std::string ShownCut(const std::string& stamp, const std::string& text) {
  const std::string line = stamp + text;
  const std::size_t kept = LineBatch::ShownBytes;
  if (line.size() <= kept) return text;
  return line.substr(stamp.size(), kept - stamp.size()) + "\u2009+" +
         std::to_string(line.size() - kept) + " bytes not shown\u2009";
}

// A text line of any length, without a blank to wrap it at, reaches the log cut, with its
// counts exact, in bounded memory and without the window stopping for it; the message after
// it on the same connection follows. (Headers keep their cap; a text has none.)
TEST_F(ServerUnderFaults, TextLineOfAnyLengthReachesTheLogCutWithItsCountsExact) {
  constexpr std::size_t Mebi = 1024 * 1024;
  for (const std::size_t length : {Mebi, 2 * Mebi, 64 * Mebi}) {
    SCOPED_TRACE(std::to_string(length) + " bytes");
    const MemoryPeak memory;
    std::string peer;
    StampedLine received;
    const Lines log = BesideNormalTransfer([&] {
      const LogFollower follower(Form(), [&](const QString& line) {
        if (line.contains(QStringLiteral("| Received line: 'L"))) received = Split(line);
      });
      RawPeer hostile = Accepted();
      peer = hostile.Name();
      BackgroundSender flood(hostile.Fd(), "line\r\n", length, "\r\n" + LineMessage("next"));
      EXPECT_EQ(flood.Join(), length + 6 + 2 + LineMessage("next").size());
      hostile.Close();
      EXPECT_TRUE(WaitForLine(DisconnectLine(peer)));
    });
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_LT(memory.Growth(), MemoryMargin);
#endif
    const std::string text(length, 'L');
    Lines expected = SessionLog(
        peer, {ReceivedLineLog(text, text.size() + 2, text.size()), ReceivedLineLog("next", 6, 4)});
    ASSERT_EQ(log.size(), expected.size());
    EXPECT_EQ(received.text, ShownCut(received.stamp, "| Received line: " + Quoted(text)));
    // Log() reads the mark as a mark; the rest is as it would be for any line.
    expected[3] = log[3];
    EXPECT_EQ(log, expected);
    EXPECT_TRUE(log[3].starts_with("| Received line: 'LLL")) << Described(log[3]);
  }
}

// The lines a session makes of a flood of line messages whose texts are 0, 1, 2, ..., checked
// one by one as the log shows them: the log drops its oldest lines long before such a flood
// ends. A transfer beside the flood may end while it lasts: its two closing lines are passed
// over wherever they fall between the flood's own.
class FloodCheck {
public:
  FloodCheck(std::string peer, std::size_t messages, std::string besideFile)
      : peer_(std::move(peer)), messages_(messages), besideEnd_(ReceivedFileEndLog(besideFile)) {}

  void Look(const QString& stamped) {
    const std::string line = WithoutStamp(stamped.toStdString());
    if (line == besideEnd_[0]) {
      besideClosePending_ = true;
      return;
    }
    const std::string expected = Expected();
    if (besideClosePending_ && line == besideEnd_[1] && line != expected) {
      besideClosePending_ = false;
      return;
    }
    if (mismatch_.empty() && line != expected)
      mismatch_ =
          "line " + std::to_string(seen_) + " is \"" + line + "\", not \"" + expected + "\"";
    ++seen_;
  }
  [[nodiscard]] bool SawMessages() const { return seen_ >= 6 * messages_; }
  [[nodiscard]] bool SawDisconnect() const { return seen_ > 6 * messages_; }
  [[nodiscard]] const std::string& Mismatch() const { return mismatch_; }

private:
  static std::string WithoutStamp(const std::string& line) {
    const std::size_t stamp = line.find("] ");
    return stamp == std::string::npos ? line : line.substr(stamp + 2);
  }

  std::string Expected() {
    if (seen_ >= 6 * messages_) return DisconnectLine(peer_);
    if (seen_ % 6 == 0) {
      const std::string text = std::to_string(seen_ / 6);
      block_ = ReceivedLineLog(text, text.size() + 2, text.size());
    }
    return block_[seen_ % 6];
  }

  const std::string peer_;
  const std::size_t messages_;
  const Lines besideEnd_;
  bool besideClosePending_ = false;
  std::size_t seen_ = 0;
  Lines block_;
  std::string mismatch_;
};

// Three times as many lines as the log keeps. The window takes them in batches and the
// session waits for it, so the peer is slowed instead of the memory growing.
TEST_F(ServerUnderFaults, LineFloodIsLoggedWholeAndInOrderInBoundedMemory) {
  constexpr std::size_t Messages = 50'000;
  std::string flood;
  for (std::size_t i = 0; i < Messages; ++i) flood += LineMessage(std::to_string(i));
  ParallelTransfer parallel(Port());
  ASSERT_TRUE(WaitForLine("| Receiving..."));
  const MemoryPeak memory;
  RawPeer hostile = Accepted();
  FloodCheck check(hostile.Name(), Messages, std::string(ParallelTransfer::Name));
  {
    const LogFollower follower(Form(), [&](const QString& line) { check.Look(line); });
    BackgroundSender sender(hostile.Fd(), flood, 0, "");
    EXPECT_TRUE(WaitUntil([&] { return check.SawMessages(); }, 120'000));
    EXPECT_EQ(sender.Join(), flood.size());
    hostile.Close();
    EXPECT_TRUE(WaitUntil([&] { return check.SawDisconnect(); }));
  }
  EXPECT_EQ(check.Mismatch(), "");
#if !defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer keeps freed memory aside, so there the peak grows with every line.
  EXPECT_LT(memory.Growth(), FloodMemoryMargin);
#endif
  // The transfer beside it and one after it land; the log is the program's own.
  EXPECT_TRUE(parallel.Finish());
  EXPECT_TRUE(WaitForLine(DisconnectLine(parallel.Peer().Name())));
  EXPECT_EQ(Described(ReadFile(Downloads() / ParallelTransfer::Name)),
            Described(parallel.Content()));
  RawPeer later(Port());
  const std::string content = PatternBytes(20000, 98);
  EXPECT_TRUE(later.Send(FileMessage("later.bin", content)));
  later.Close();
  EXPECT_TRUE(WaitForLine(DisconnectLine(later.Name())));
  EXPECT_EQ(Described(ReadFile(Downloads() / "later.bin")), Described(content));
  EXPECT_TRUE(LogIsWellFormed());
}

// Peers that each send line messages of a megabyte as fast as the server takes them, alone,
// since ten of them take every worker: a
// session waits while the window holds its bound of bytes, each line is shown cut, and the
// counts of every message stay exact. Without the bound in bytes the window took every
// megabyte whole, and memory grew by gigabytes.
TEST_F(ServerUnderFaults, FloodOfMegabyteLinesIsShownCutWithExactCountsInBoundedMemory) {
  constexpr std::size_t Length = 1'000'000;
  struct Case {
    const char* name;
    int peers;
    std::size_t messagesEach;
  };
  const Case cases[] = {{"one peer", 1, 200}, {"ten peers at once", 10, 40}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The text of message i of peer p: its letter, i, a full stop, and letters to Length.
    const auto text = [&](int p, std::size_t i) {
      std::string t = char('a' + p) + std::to_string(i) + ".";
      return t + std::string(Length - t.size(), 'w');
    };
    std::map<char, std::size_t> next;
    std::vector<std::string> wrong;
    std::size_t bytesLines = 0, lengthLines = 0, gone = 0;
    const auto look = [&](const QString& followed) {
      const StampedLine line = Split(followed);
      if (line.text.starts_with("| Received line: '")) {
        const char tag = line.text.size() > 18 ? line.text[18] : '?';
        const std::string expected = "| Received line: " + Quoted(text(tag - 'a', next[tag]++));
        if (line.text != ShownCut(line.stamp, expected)) wrong.push_back(line.text.substr(0, 40));
      } else if (line.text == "| Received bytes: " + std::to_string(Length + 2)) {
        ++bytesLines;
      } else if (line.text == "| Received length: " + std::to_string(Length)) {
        ++lengthLines;
      } else if (line.text.ends_with(" disconected.")) {
        ++gone;
      }
    };
    const MemoryPeak memory;
    {
      const LogFollower follower(Form(), look);
      std::vector<RawPeer> peers;
      for (int p = 0; p < c.peers; ++p) peers.push_back(Accepted());
      std::vector<std::thread> senders;
      for (int p = 0; p < c.peers; ++p) {
        senders.emplace_back([&, p] {
          for (std::size_t i = 0; i < c.messagesEach; ++i)
            if (!peers[std::size_t(p)].Send(LineMessage(text(p, i)))) return;
          peers[std::size_t(p)].Close();
        });
      }
      EXPECT_TRUE(WaitUntil([&] { return gone == std::size_t(c.peers); }, 120'000));
      for (std::thread& sender : senders) sender.join();
    }
    const std::size_t messages = std::size_t(c.peers) * c.messagesEach;
    EXPECT_EQ(wrong, std::vector<std::string>{});
    EXPECT_EQ(bytesLines, messages);
    EXPECT_EQ(lengthLines, messages);
    for (int p = 0; p < c.peers; ++p) EXPECT_EQ(next[char('a' + p)], c.messagesEach);
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_LT(memory.Growth(), LongLineMemoryMargin);
#endif
    ExpectServes();
    EXPECT_TRUE(LogIsWellFormed());
  }
}

// Ten peers (every worker) that each send 2,000 lines of 998 vertical tabs between two
// letters: every one is
// marked or, once a delivery has drawn its bound of marks, shown as a replacement
// character, so that no delivery costs the window more than its bound of marks. Each line
// stays one line, and its counts exact.
TEST_F(ServerUnderFaults, FloodOfMarkedLinesDrawsABoundedNumberOfMarksPerDelivery) {
  constexpr int Peers = 10;
  constexpr std::size_t MessagesEach = 2000;
  constexpr std::size_t Tabs = 998;
  const QString mark = QStringLiteral("\u2009VT\u2009");
  const QString replacement(QChar(0xFFFD));
  std::map<char, std::size_t> received;
  std::size_t wrong = 0, lengthLines = 0, gone = 0;
  std::size_t marksNow = 0, mostMarks = 0;
  const auto look = [&](const QString& followed) {
    const QString line = followed.mid(followed.indexOf(QStringLiteral("] ")) + 2);
    if (line.startsWith(QStringLiteral("| Received line: '"))) {
      const std::size_t marks = std::size_t(line.count(mark));
      marksNow += marks;
      ++received[char(line.at(18).unicode())];
      if (marks + std::size_t(line.count(replacement)) != Tabs || !line.endsWith(u"z'")) ++wrong;
    } else if (line == QStringLiteral("| Received length: ") + QString::number(Tabs + 2)) {
      ++lengthLines;
    } else if (line.endsWith(QStringLiteral(" disconected."))) {
      ++gone;
    }
  };
  std::string peerBytes[Peers];
  for (int p = 0; p < Peers; ++p)
    for (std::size_t i = 0; i < MessagesEach; ++i)
      peerBytes[p] += LineMessage(std::string(1, char('a' + p)) + std::string(Tabs, '\v') + "z");
  {
    const LogFollower follower(Form(), look);
    // After the follower, so that it runs once the follower has seen a delivery's lines.
    const QPlainTextEdit* memo = &LogBox();
    const QMetaObject::Connection delivered =
        QObject::connect(memo->document(), &QTextDocument::contentsChanged, [&] {
          mostMarks = std::max(mostMarks, marksNow);
          marksNow = 0;
        });
    std::vector<RawPeer> peers;
    for (int p = 0; p < Peers; ++p) peers.push_back(Accepted());
    std::vector<std::unique_ptr<BackgroundSender>> senders;
    for (int p = 0; p < Peers; ++p)
      senders.push_back(
          std::make_unique<BackgroundSender>(peers[std::size_t(p)].Fd(), peerBytes[p], 0, ""));
    for (auto& sender : senders) sender->Join();
    for (RawPeer& peer : peers) peer.Close();
    EXPECT_TRUE(WaitUntil([&] { return gone == std::size_t(Peers); }, 120'000));
    QObject::disconnect(delivered);
  }
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(lengthLines, Peers * MessagesEach);
  for (int p = 0; p < Peers; ++p) EXPECT_EQ(received[char('a' + p)], MessagesEach);
  EXPECT_GT(mostMarks, 0u);
  EXPECT_LE(mostMarks, ActivityLog::MarksPerDelivery);
  ExpectServes();
  EXPECT_TRUE(LogIsWellFormed());
}

// ---------------------------------------------------------------------------------------
// Time: only file content has a limit, and only on each wait.

TEST_F(ServerUnderFaults, OnlyFileContentHasAWaitLimitAndOnlyForEachWait) {
  RawPeer silent = Accepted();
  const auto silentSince = std::chrono::steady_clock::now();
  const std::string trickled = PatternBytes(36, 61);
  struct Case {
    const char* name;
    std::function<Lines(RawPeer&)> act;  // the lines after the accept line
    Listing stored;
  };
  const Case cases[] = {
      {"stall mid-content beyond the limit",
       [&](RawPeer& hostile) {
         const std::size_t from = LogSize();
         EXPECT_TRUE(hostile.Send(FileMessageHeader("stalled.bin", "10") + "12345"));
         const std::string kept =
             "#The part received is \"" + FullPath("stalled.bin.part") + "\": 5 of 10 bytes";
         EXPECT_TRUE(WaitForLine(kept, from));
         EXPECT_TRUE(hostile.ClosedByServer());
         EXPECT_EQ(OpenDescriptorsOf(Downloads() / "stalled.bin.part"), 0);
         return Join({ReceivedFileHeaderLog("stalled.bin", "10"), {"# Abort connection...", kept}});
       },
       {{"stalled.bin.part", "12345"}}},
      {"a few bytes every tenth of a second, longer than the wait in all",
       [&](RawPeer& hostile) {
         EXPECT_TRUE(hostile.Send(FileMessageHeader("trickled.bin", "36")));
         EXPECT_TRUE(hostile.SendPieces(CutEvery(trickled, 3), 100));
         hostile.Close();
         return Join({ReceivedFileLog("trickled.bin", "36"), {DisconnectLine(hostile.Name())}});
       },
       {{"trickled.bin", trickled}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearDownloads();
    std::string accept;
    Lines expected;
    const Lines log = BesideNormalTransfer([&] {
      RawPeer hostile = Accepted();
      accept = AcceptLine(hostile.Name());
      expected = c.act(hostile);
    });
    EXPECT_EQ(log, Join({{accept}, expected}));
    EXPECT_EQ(DownloadListing(Downloads()), c.stored);
  }

  // The silent connection has outwaited both cases, and its session still waits for a marker.
  const auto silentFor = std::chrono::steady_clock::now() - silentSince;
  if (silentFor < 1500ms)
    ProcessEventsFor(
        int(std::chrono::duration_cast<std::chrono::milliseconds>(1500ms - silentFor).count()));
  EXPECT_EQ(Form().RunningSessions(), 1u);
  const std::size_t mark = LogSize();
  EXPECT_TRUE(silent.Send(LineMessage("still here")));
  silent.Close();
  EXPECT_TRUE(WaitForLine(DisconnectLine(silent.Name()), mark));
  EXPECT_EQ(LogFrom(mark),
            Join({ReceivedLineLog("still here", 12, 10), {DisconnectLine(silent.Name())}}));
  EXPECT_TRUE(WaitForSessions(0));
}

// ---------------------------------------------------------------------------------------
// Workers: ten silent peers, once their greetings have waited out the handshake's limit, hold
// every session; the next connection is greeted and waits for one.

TEST_F(ServerUnderFaults, TenSilentPeersHoldEverySessionWhileTheEleventhWaitsForOne) {
  ClickStartStop();
  Form().SetHandshakeLimit(std::chrono::milliseconds(200));
  const std::uint16_t port = StartOn(std::to_string(Port()));
  ASSERT_EQ(port, Port());
  std::vector<RawPeer> silent;
  for (std::size_t i = 0; i < TcpListener::MaxWorkers; ++i) silent.push_back(Accepted(port));
  ASSERT_TRUE(WaitUntil([&] { return Form().ServedSessions() == TcpListener::MaxWorkers; }));

  const std::size_t mark = LogSize();
  const std::string content = PatternBytes(30000, 71);
  RawPeer eleventh = Accepted(port);
  ASSERT_TRUE(eleventh.Send(FileMessage("queued.bin", content) + LineMessage("queued line")));
  ProcessEventsFor(300);
  EXPECT_EQ(LogFrom(mark), Lines{AcceptLine(eleventh.Name())});
  EXPECT_EQ(Form().ServedSessions(), TcpListener::MaxWorkers);
  EXPECT_FALSE(fs::exists(Downloads() / "queued.bin"));

  Lines silentGone;
  for (RawPeer& peer : silent) {
    silentGone.push_back(DisconnectLine(peer.Name()));
    peer.Close();
  }
  EXPECT_TRUE(WaitForLine("| Received line: 'queued line'", mark));
  eleventh.Close();
  EXPECT_TRUE(WaitForLine(DisconnectLine(eleventh.Name()), mark));
  // The freed workers end their sessions in any order, and the last of them may still be on
  // its way to the log when the eleventh is done.
  for (const std::string& gone : silentGone) EXPECT_TRUE(WaitForLine(gone, mark)) << gone;

  Lines eleventhLines;
  for (const std::string& line : LogFrom(mark)) {
    if (std::find(silentGone.begin(), silentGone.end(), line) == silentGone.end())
      eleventhLines.push_back(line);
  }
  EXPECT_EQ(eleventhLines, SessionLog(eleventh.Name(), {ReceivedFileLog("queued.bin", "30000"),
                                                        ReceivedLineLog("queued line", 13, 11)}));
  for (const std::string& gone : silentGone) EXPECT_EQ(Count(gone, mark), 1u) << gone;
  EXPECT_EQ(Described(ReadFile(Downloads() / "queued.bin")), Described(content));

  ExpectServes("twelfth.bin");
  EXPECT_TRUE(WaitForSessions(0));
  EXPECT_TRUE(LogIsWellFormed());
}

// ---------------------------------------------------------------------------------------
// Failures over and over: nothing of the sessions stays behind.

TEST_F(ServerUnderFaults, RepeatedFailuresLeakNoWorkerDescriptorOrFileSlot) {
  constexpr int Repeats = 15;
  fs::create_directory(Downloads() / "sub");
  ExpectServes("warm-up.bin");
  ASSERT_TRUE(WaitForSessions(0));
  const std::map<int, std::string> descriptorsBefore = OpenDescriptors();
  const std::size_t threadsBefore = ThreadCount();

  const Lines fileMarker = AcceptedMarkerLog("file");
  const Lines slotKept = {
      "# Abort connection...",
      "#The part received is \"" + FullPath("slot.bin.part") + "\": 5 of 10 bytes"};
  struct Case {
    const char* name;
    std::function<Lines(RawPeer&)> act;  // the lines after the accept line
  };
  const Case cases[] = {
      {"unknown marker",
       [](RawPeer& peer) {
         EXPECT_TRUE(peer.Send("LINE\r\nx\r\n"));
         return Join(
             {AcceptedMarkerLog("LINE"), {"# Abort connection...", DisconnectLine(peer.Name())}});
       }},
      {"size that is no number",
       [&](RawPeer& peer) {
         EXPECT_TRUE(peer.Send(FileMessageHeader("slot.bin", "abc") + "x"));
         return Join({fileMarker, {"#'abc' is not a valid integer value"}});
       }},
      {"negative size",
       [&](RawPeer& peer) {
         EXPECT_TRUE(peer.Send(FileMessageHeader("slot.bin", "-1") + "x"));
         return Join({fileMarker, {"#Invalid file size: -1"}});
       }},
      {"invalid name",
       [](RawPeer& peer) {
         EXPECT_TRUE(peer.Send(FileMessage("..", "abc")));
         return Join({ReceivedFileHeaderLog("..", "3"), {InvalidName("..")}});
       }},
      {"name the system refuses",
       [](RawPeer& peer) {
         EXPECT_TRUE(peer.Send(FileMessage("sub", "abc")));
         return Join({ReceivedFileHeaderLog("sub", "3"), {RefusedBySystem("sub", EISDIR)}});
       }},
      {"line beyond the cap",
       [this](RawPeer& peer) {
         const std::size_t from = LogSize();
         BackgroundSender flood(peer.Fd(), "", 2 * 1024 * 1024, "");
         EXPECT_TRUE(WaitForLine(LineCapReached, from));
         EXPECT_TRUE(peer.ClosedByServer());
         flood.Join();
         return Lines{std::string(LineCapReached)};
       }},
      // Each round's part replaces the one before: one part per name, however often.
      {"peer reset mid-file",
       [this, &slotKept](RawPeer& peer) {
         EXPECT_TRUE(peer.Send(FileMessageHeader("slot.bin", "10") + "12345"));
         EXPECT_TRUE(WaitUntil([&] { return peer.AllTaken(); }));
         peer.Reset();
         return Join({ReceivedFileHeaderLog("slot.bin", "10"), slotKept});
       }},
      {"half close mid-file",
       [&slotKept](RawPeer& peer) {
         EXPECT_TRUE(peer.Send(FileMessageHeader("slot.bin", "10") + "12345"));
         peer.HalfClose();
         return Join({ReceivedFileHeaderLog("slot.bin", "10"), slotKept});
       }},
  };
  for (const Case& c : cases) {
    for (int round = 1; round <= Repeats; ++round) {
      SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round));
      const std::size_t mark = LogSize();
      RawPeer peer = Accepted();
      const Lines expected = Join({{AcceptLine(peer.Name())}, c.act(peer)});
      ASSERT_TRUE(WaitForSessions(0));
      EXPECT_EQ(LogFrom(mark), expected);
      if (LogFrom(mark) != expected) break;
    }
  }

  // Stalls take the wait time each, so they run side by side, in two batches under the
  // number of workers; the second reuses the names of the first.
  for (const std::size_t batch : {std::size_t(8), std::size_t(7)}) {
    SCOPED_TRACE("stalls side by side: " + std::to_string(batch));
    const std::size_t mark = LogSize();
    std::vector<RawPeer> stalling;
    for (std::size_t i = 0; i < batch; ++i) {
      stalling.push_back(Accepted());
      EXPECT_TRUE(stalling.back().Send(
          FileMessageHeader("stall-" + std::to_string(i) + ".bin", "10") + "12345"));
    }
    EXPECT_TRUE(WaitForSessions(0));
    EXPECT_EQ(Count("# Abort connection...", mark), batch);
    for (std::size_t i = 0; i < batch; ++i) {
      const std::string name = "stall-" + std::to_string(i) + ".bin";
      EXPECT_EQ(Count("| File name: '" + name + "'", mark), 1u) << name;
      EXPECT_EQ(ReadFile(Downloads() / (name + ".part")), "12345") << name;
      EXPECT_EQ(OpenDescriptorsOf(Downloads() / (name + ".part")), 0) << name;
    }
  }

  // Every name that a failed session held can be received again.
  fs::remove_all(Downloads() / "sub");
  for (const char* name : {"slot.bin", "sub", "stall-0.bin", "stall-7.bin"}) {
    SCOPED_TRACE(name);
    ExpectServes(name);
  }
  EXPECT_TRUE(WaitForSessions(0));
  EXPECT_EQ(OpenDescriptors(), descriptorsBefore);
  EXPECT_LE(ThreadCount(), threadsBefore + TcpListener::MaxWorkers);
  EXPECT_TRUE(LogIsWellFormed());
}

// ---------------------------------------------------------------------------------------
// Peers that vanish mid-file.

TEST_F(ServerUnderFaults, PeerThatVanishesMidFileLeavesTheReceivedPartClosed) {
  const std::string content = PatternBytes(300000, 81);
  const std::string part = content.substr(0, 100000);
  const std::string sent = FileMessageHeader("gone.bin", std::to_string(content.size())) + part;
  struct Case {
    const char* name;
    std::function<void(RawPeer&)> vanish;  // sends `sent` and goes
  };
  const Case cases[] = {
      {"reset",
       [&](RawPeer& peer) {
         EXPECT_TRUE(peer.Send(sent));
         EXPECT_TRUE(WaitUntil([&] { return peer.AllTaken(); }));
         peer.Reset();
       }},
      {"half close",
       [&](RawPeer& peer) {
         EXPECT_TRUE(peer.Send(sent));
         peer.HalfClose();
         EXPECT_TRUE(peer.ClosedByServer());
       }},
      {"sender process killed",
       [&](RawPeer& peer) {
         SenderProcess sender(peer.Release(), sent);
         EXPECT_TRUE(sender.WaitUntilSent());
         EXPECT_TRUE(WaitUntil([&] { return peer.AllTaken(); }));
         sender.Kill();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearDownloads();
    std::string accept;
    const Lines log = BesideNormalTransfer([&] {
      const std::size_t from = LogSize();
      RawPeer hostile = Accepted();
      accept = AcceptLine(hostile.Name());
      c.vanish(hostile);
      EXPECT_TRUE(WaitForLine("# Abort connection...", from));
    });
    EXPECT_EQ(
        log,
        Join({{accept},
              ReceivedFileHeaderLog("gone.bin", std::to_string(content.size())),
              {"# Abort connection...", "#The part received is \"" + FullPath("gone.bin.part") +
                                            "\": 100000 of 300000 bytes"}}));
    EXPECT_EQ(DownloadListing(Downloads()), (Listing{{"gone.bin.part", part}}));
    EXPECT_EQ(OpenDescriptorsOf(Downloads() / "gone.bin.part"), 0);
  }
}

// ---------------------------------------------------------------------------------------
// The disk.

// A 16 MiB disk (a tmpfs on downloads/; mounting it needs root). A file announced larger than
// the disk is refused, and the same-name file already there stays. Two files that fit alone
// but not together both start; the one that would cross the reserve stops there, its part
// removed. A file that fits when it starts but cannot be written to the end, since another
// program filled the disk meanwhile, is removed, so that the transfers that follow still land
// on this disk.
TEST_F(ServerUnderFaults, SmallDiskKeepsTheOldFileAndDoesNotStayFull) {
  const ScopedTmpfs disk(Downloads(), "16m");
  if (!disk.Mounted()) GTEST_SKIP() << disk.Failure();
  RestartWindow();
  constexpr std::size_t MiB = 1 << 20;
  constexpr std::size_t Each = 10 * MiB;
  const std::string old = PatternBytes(100000, 90);
  WriteFile(Downloads() / "big.bin", old);
  const std::string refusal =
      "#Cannot create file \"" + FullPath("big.bin") + "\". Not enough space: 1.0 GiB needed, ";
  const std::string stopped =
      "#Cannot write file \"" + FullPath("b.bin") + "\": Not enough space: ";
  const std::string failure = "#Cannot write file \"" + FullPath("c.bin") + "\": ";
  Lines expected;
  const Lines log = BesideNormalTransfer([&] {
    const std::size_t from = LogSize();
    RawPeer huge = Accepted();
    BackgroundSender flood(huge.Fd(), FileMessageHeader("big.bin", std::to_string(1024 * MiB)),
                           20 * MiB, "");
    EXPECT_TRUE(WaitForLineStarting(refusal, from));
    EXPECT_TRUE(huge.ClosedByServer());
    flood.Join();

    RawPeer first = Accepted();
    EXPECT_TRUE(first.Send(FileMessageHeader("a.bin", std::to_string(Each))));
    EXPECT_TRUE(WaitForStaged(2));  // beside the normal transfer's
    RawPeer second = Accepted();
    EXPECT_TRUE(second.Send(FileMessageHeader("b.bin", std::to_string(Each))));
    EXPECT_TRUE(WaitForStaged(3));
    {
      BackgroundSender content(first.Fd(), "", Each, "");
      EXPECT_TRUE(WaitForLine("| File 'a.bin' received", from));
    }
    {
      BackgroundSender content(second.Fd(), "", Each, "");
      EXPECT_TRUE(WaitForLineStarting(stopped, from));
      EXPECT_TRUE(second.ClosedByServer());
    }
    RawPeer third = Accepted();
    EXPECT_TRUE(third.Send(FileMessageHeader("c.bin", std::to_string(4 * MiB))));
    EXPECT_TRUE(WaitForStaged(2));
    WriteFile(Downloads() / "filler", std::string(5 * MiB, 'f'));
    BackgroundSender content(third.Fd(), "", 4 * MiB, "");
    EXPECT_TRUE(WaitForLineStarting(failure, from));
    EXPECT_TRUE(third.ClosedByServer());
    content.Join();
    fs::remove(Downloads() / "filler");
    first.Close();
    EXPECT_TRUE(WaitForLine(DisconnectLine(first.Name()), from));
    expected = Join({{AcceptLine(huge.Name())},
                     ReceivedFileHeaderLog("big.bin", std::to_string(1024 * MiB)),
                     {refusal + "*"},
                     {AcceptLine(first.Name())},
                     ReceivedFileHeaderLog("a.bin", std::to_string(Each)),
                     {AcceptLine(second.Name())},
                     ReceivedFileHeaderLog("b.bin", std::to_string(Each)),
                     ReceivedFileEndLog("a.bin"),
                     {stopped + "*"},
                     {AcceptLine(third.Name())},
                     ReceivedFileHeaderLog("c.bin", std::to_string(4 * MiB)),
                     {failure + "*"},
                     {DisconnectLine(first.Name())}});
  });
  EXPECT_EQ(MatchedByStart(log, expected), expected);
  for (const std::string& line : log) {
    if (line.starts_with(stopped) || line.starts_with(failure)) {
      EXPECT_TRUE(line.ends_with("; the partial file was removed")) << line;
    }
  }
  EXPECT_EQ(DownloadListing(Downloads()),
            (Listing{{"a.bin", std::string(Each, 'L')}, {"big.bin", old}}));
}

// ---------------------------------------------------------------------------------------
// Two connections, one name.

TEST_F(ServerUnderFaults, SecondSessionCannotWriteTheFileTheFirstIsWriting) {
  const std::string first = PatternBytes(10000, 101);
  Lines expected;
  const Lines log = BesideNormalTransfer([&] {
    const std::size_t from = LogSize();
    RawPeer writing = Accepted();
    EXPECT_TRUE(writing.Send(FileMessageHeader("same.bin", "10000") + first.substr(0, 5000)));
    // Once the content is taken, the file is made and the name held.
    EXPECT_TRUE(WaitUntil([&] { return writing.AllTaken(); }));
    RawPeer second = Accepted();
    EXPECT_TRUE(second.Send(FileMessage("same.bin", "other")));
    second.Close();
    const std::string refusal = "#Cannot create file \"" + FullPath("same.bin") +
                                "\". The file is being received on another connection";
    EXPECT_TRUE(WaitForLine(refusal, from));
    EXPECT_TRUE(writing.Send(first.substr(5000)));
    writing.Close();
    EXPECT_TRUE(WaitForLine(DisconnectLine(writing.Name()), from));
    expected = SessionLog(writing.Name(), {ReceivedFileHeaderLog("same.bin", "10000"),
                                           {AcceptLine(second.Name())},
                                           ReceivedFileHeaderLog("same.bin", "5"),
                                           {refusal},
                                           ReceivedFileEndLog("same.bin")});
  });
  EXPECT_EQ(log, expected);
  EXPECT_EQ(DownloadListing(Downloads()), (Listing{{"same.bin", first}}));
}

// ---------------------------------------------------------------------------------------
// Files replaced by rename, and the space of transfers in flight.

// A local user links a file from outside downloads/ under the name a peer sends, and unlinks
// it again, over and over, while the peer sends that name file after file: whenever the link
// is there, the received file replaces it; the file outside is never opened, let alone
// written.
TEST_F(ServerUnderFaults, LinkSwappedInUnderTheNameNeverLeadsAWriteOutside) {
  constexpr int Files = 600;
  const fs::path outside = Root() / "outside.txt";
  const std::string secret = PatternBytes(5000, 111);
  WriteFile(outside, secret);
  struct stat before {};
  ASSERT_EQ(::stat(outside.c_str(), &before), 0);
  std::string accept;
  std::string gone;
  const Lines log = BesideNormalTransfer([&] {
    std::atomic<bool> stop = false;
    std::thread user([&] {
      const fs::path name = Downloads() / "swap.txt";
      while (!stop) {
        // The name goes again whether or not the link took it: the Server's own file there
        // is as much a target of the swap.
        [[maybe_unused]] const int linked = ::link(outside.c_str(), name.c_str());
        ::unlink(name.c_str());
      }
    });
    RawPeer peer = Accepted();
    accept = AcceptLine(peer.Name());
    gone = DisconnectLine(peer.Name());
    std::string stream;
    for (int i = 0; i < Files; ++i) stream += FileMessage("swap.txt", PatternBytes(4096, i));
    EXPECT_TRUE(peer.Send(stream));
    peer.Close();
    EXPECT_TRUE(WaitForLine(gone));
    stop = true;
    user.join();
  });
  Lines expected = {accept};
  for (int i = 0; i < Files; ++i) expected = Join({expected, ReceivedFileLog("swap.txt", "4096")});
  expected.push_back(gone);
  EXPECT_EQ(log, expected);
  struct stat after {};
  ASSERT_EQ(::stat(outside.c_str(), &after), 0);
  EXPECT_EQ(ReadFile(outside), secret);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_nlink, 1u);
  for (const auto& [name, content] : DownloadListing(Downloads()))
    EXPECT_FALSE(name.ends_with(".part")) << name << " left behind";
}

// A 1 MiB file arrives whole; a resend under its name stops after 512 KiB. The complete file
// stays whole under its name, the part beside it, and the line after the abort says where
// and how much of it came.
TEST_F(ServerUnderFaults, StalledResendLeavesTheCompleteFileWhole) {
  constexpr std::size_t MiB = 1 << 20;
  const std::string whole = PatternBytes(MiB, 112);
  const std::string resent = PatternBytes(MiB, 113);
  const std::string kept =
      "#The part received is \"" + FullPath("resent.bin.part") + "\": 524288 of 1048576 bytes";
  Lines expected;
  const Lines log = BesideNormalTransfer([&] {
    const std::size_t from = LogSize();
    RawPeer first = Accepted();
    EXPECT_TRUE(first.Send(FileMessage("resent.bin", whole)));
    first.Close();
    EXPECT_TRUE(WaitForLine(DisconnectLine(first.Name()), from));
    RawPeer second = Accepted();
    EXPECT_TRUE(second.Send(FileMessageHeader("resent.bin", std::to_string(MiB)) +
                            resent.substr(0, MiB / 2)));
    EXPECT_TRUE(WaitForLine(kept, from));
    EXPECT_TRUE(second.ClosedByServer());
    expected = Join({{AcceptLine(first.Name())},
                     ReceivedFileLog("resent.bin", std::to_string(MiB)),
                     {DisconnectLine(first.Name()), AcceptLine(second.Name())},
                     ReceivedFileHeaderLog("resent.bin", std::to_string(MiB)),
                     {"# Abort connection...", kept}});
  });
  EXPECT_EQ(log, expected);
  EXPECT_EQ(DownloadListing(Downloads()),
            (Listing{{"resent.bin", whole}, {"resent.bin.part", resent.substr(0, MiB / 2)}}));
}

// On a 16 MiB disk, one peer announces all the space there is and then trickles a byte at a
// time: it denies no one, since a file is admitted against the space really free. A second
// file of 8 MiB arrives whole beside it; the first, once it stops, keeps its part, and the
// disk keeps its reserve.
TEST_F(ServerUnderFaults, PeerThatAnnouncesMuchAndSendsLittleDeniesNoOne) {
  const ScopedTmpfs disk(Downloads(), "16m");
  if (!disk.Mounted()) GTEST_SKIP() << disk.Failure();
  RestartWindow();
  constexpr std::size_t MiB = 1 << 20;
  constexpr std::size_t Announced = 15 * MiB;
  const std::string trickled(12, 't');
  const std::string content = PatternBytes(8 * MiB, 115);
  Lines expected;
  const Lines log = BesideNormalTransfer([&] {
    const std::size_t from = LogSize();
    RawPeer greedy = Accepted();
    EXPECT_TRUE(greedy.Send(FileMessageHeader("greedy.bin", std::to_string(Announced))));
    EXPECT_TRUE(WaitForStaged(2));
    std::thread trickle([&] { EXPECT_TRUE(greedy.SendPieces(CutEvery(trickled, 1), 200)); });
    RawPeer other = Accepted();
    EXPECT_TRUE(other.Send(FileMessage("other.bin", content)));
    other.Close();
    EXPECT_TRUE(WaitForLine(DisconnectLine(other.Name()), from));
    trickle.join();
    greedy.Close();
    const std::string kept = "#The part received is \"" + FullPath("greedy.bin.part") +
                             "\": 12 of " + std::to_string(Announced) + " bytes";
    EXPECT_TRUE(WaitForLine(kept, from));
    expected = Join({{AcceptLine(greedy.Name())},
                     ReceivedFileHeaderLog("greedy.bin", std::to_string(Announced)),
                     {AcceptLine(other.Name())},
                     ReceivedFileLog("other.bin", std::to_string(content.size())),
                     {DisconnectLine(other.Name()), "# Abort connection...", kept}});
  });
  EXPECT_EQ(log, expected);
  EXPECT_EQ(DownloadListing(Downloads()),
            (Listing{{"greedy.bin.part", trickled}, {"other.bin", content}}));
  struct statvfs space {};
  ASSERT_EQ(::statvfs(Downloads().c_str(), &space), 0);
  EXPECT_GE(std::uint64_t(space.f_bavail) * space.f_frsize, 16 * MiB / 20);
}

// A tmpfs mounted without a size bound reports no blocks at all; a file is received on it
// as on any disk, not refused for want of space.
TEST_F(ServerUnderFaults, FileSystemThatReportsNoSizeTakesFiles) {
  const ScopedTmpfs disk(Downloads(), "0");
  if (!disk.Mounted()) GTEST_SKIP() << disk.Failure();
  RestartWindow();
  struct statvfs space {};
  ASSERT_EQ(::statvfs(Downloads().c_str(), &space), 0);
  ASSERT_EQ(space.f_blocks, 0u) << "this tmpfs reports a size";
  const std::string content = PatternBytes(1 << 20, 114);
  std::string accept;
  std::string gone;
  const Lines log = BesideNormalTransfer([&] {
    RawPeer peer = Accepted();
    accept = AcceptLine(peer.Name());
    gone = DisconnectLine(peer.Name());
    EXPECT_TRUE(peer.Send(FileMessage("unbounded.bin", content)));
    peer.Close();
    EXPECT_TRUE(WaitForLine(gone));
  });
  EXPECT_EQ(
      log,
      Join({{accept}, ReceivedFileLog("unbounded.bin", std::to_string(content.size())), {gone}}));
  EXPECT_EQ(DownloadListing(Downloads()), (Listing{{"unbounded.bin", content}}));
}

}  // namespace
