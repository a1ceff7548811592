/*
 * Drives a real server window against hostile peers and checks that it keeps working. SetUp opens
 * and starts the window; TearDown releases it and then looks at the error boxes and termination
 * requests it left. BesideNormalTransfer holds a well-behaved transfer open while the hostile
 * callback runs, finishes it, and compares the log, the disk and one more transfer made by
 * ExpectServes. The log checks go by index: a mark taken before an action separates its lines from
 * the earlier ones.
 */
#include "tests/support/server_under_faults.h"

#include <QRegularExpression>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <sstream>

#include "common/core/log_line.h"
#include "server/core/download_directory.h"
#include "server/server_window.h"
#include "tests/support/loopback.h"
#include "tests/support/parallel_transfer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/window_probe.h"

namespace fs = std::filesystem;

void ServerUnderFaults::SetUp() {
  ServerWindow& form = Open();
  // Stalls are cases here, each of which would otherwise wait the real limit out.
  form.SetStallLimit(StallLimit);
  ASSERT_TRUE(fs::is_directory(Downloads()));
  port_ = StartOn("");
  ASSERT_NE(port_, 0) << LogText();
}

void ServerUnderFaults::TearDown() {
  // Sessions end with the window, before the working directory goes.
  Release();
  // Checked after the release, so that what the closing window raises counts too. A test that
  // provokes a box on purpose has to call ForgetErrorBoxesAndTerminations before it ends.
  EXPECT_EQ(ErrorBoxes(), Lines{});
  EXPECT_EQ(Terminations(), 0);
}

// Open drops the earlier window first, and port_ then holds the new window's port, so a port read
// before the restart may be out of date.
void ServerUnderFaults::RestartWindow() { SetUp(); }

void ServerUnderFaults::ClearDownloads() {
  for (const auto& entry : fs::directory_iterator(Downloads()))
    if (entry.path().filename() != DownloadDirectory::StagingName) fs::remove_all(entry.path());
}

Lines MatchedByStart(Lines log, const Lines& pattern) {
  // Lines are paired by index and surplus ones stay as they are, so a missing or extra line still
  // shows in the caller's comparison. With the pattern line "#Free: *", a log line "#Free: 512
  // bytes" becomes "#Free: *", while "#Full" is left alone.
  for (std::size_t i = 0; i < std::min(log.size(), pattern.size()); ++i) {
    const std::string& wanted = pattern[i];
    if (!wanted.empty() && wanted.back() == '*' &&
        log[i].starts_with(std::string_view(wanted).substr(0, wanted.size() - 1)))
      log[i] = wanted;
  }
  return log;
}

testing::AssertionResult ServerUnderFaults::WaitForStaged(std::size_t count) {
  const fs::path staging = Downloads() / DownloadDirectory::StagingName;
  const auto staged = [&] {
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(staging)) ++files;
    return files;
  };
  if (WaitUntil([&] { return staged() == count; })) return testing::AssertionSuccess();
  // Counts again, so the figure is the one after the wait ran out.
  return testing::AssertionFailure() << staged() << " files being received, not " << count;
}

namespace {

// A stamp of the form the log writes now, digits and day-period words left open.
QRegularExpression StampPattern() {
  // An empty message leaves just the stamp, so the pattern follows the format LogLineNow uses and
  // does not repeat it here.
  const std::string sample = LogLineNow("");
  QString pattern = QStringLiteral("^");
  for (std::size_t i = 0; i < sample.size();) {
    const unsigned char c = static_cast<unsigned char>(sample[i]);
    std::size_t end = i + 1;
    if (std::isdigit(c)) {
      while (end < sample.size() && std::isdigit(static_cast<unsigned char>(sample[end]))) ++end;
      // The length of a number may differ between lines, as when 9:59 turns into 10:00, so one or
      // two digits match wherever the sample has a run of them.
      pattern += QStringLiteral("[0-9]{1,2}");
    } else if (std::isalpha(c)) {
      while (end < sample.size() && std::isalpha(static_cast<unsigned char>(sample[end]))) ++end;
      pattern += QStringLiteral("\\p{L}+");
    } else {
      // Any other byte, a bracket say, has to match itself and is escaped.
      pattern += QRegularExpression::escape(QString::fromUtf8(sample.data() + i, 1));
    }
    i = end;
  }
  return QRegularExpression(pattern);
}

// How the program's own lines begin; peer text only ever follows one of these.
constexpr std::string_view OwnOpenings[] = {
    "<Accept> from '127.0.0.1:", "'127.0.0.1:",  "|", "+", "#",
    "Server started at port '",  "Server stoped"};

}  // namespace

testing::AssertionResult ServerUnderFaults::LogIsWellFormed() {
  // Built on the first call and kept, which works because the pattern leaves the digits and words
  // of the sample open.
  static const QRegularExpression stamp = StampPattern();
  std::istringstream in(LogText());
  for (std::string line; std::getline(in, line);) {
    const QRegularExpressionMatch match = stamp.match(QString::fromStdString(line));
    if (!match.hasMatch())
      return testing::AssertionFailure() << "a line without a time stamp: \"" << line << "\"";
    // The stamp's length is taken in UTF-8 bytes because line is a byte string; QString counts
    // UTF-16 units, which would cut at the wrong place after a non-ASCII day-period word.
    const std::string text = line.substr(match.captured(0).toUtf8().size());
    bool own = false;
    for (const std::string_view opening : OwnOpenings) own = own || text.starts_with(opening);
    if (!own)
      return testing::AssertionFailure() << "a line the program never writes: \"" << line << "\"";
  }
  return testing::AssertionSuccess();
}

Listing ServerUnderFaults::Outside() {
  Listing listing = DownloadListing(Root());
  // The slash in the prefix matters: a sibling such as "downloads2/x" stays in the listing and is
  // still compared.
  std::erase_if(listing, [](const auto& entry) { return entry.first.starts_with("downloads/"); });
  return listing;
}

Lines ServerUnderFaults::BesideNormalTransfer(const std::function<void()>& hostile) {
  // Sessions the test already holds open are allowed for: with 2 of them, the wait after hostile()
  // is for 3, those and the normal transfer.
  const std::size_t others = Form().RunningSessions();
  const Listing outsideBefore = Outside();
  const std::size_t start = LogSize();
  ParallelTransfer parallel(port_);
  // The normal transfer must be mid-file before the hostile part begins; this also puts its
  // opening lines before mark, out of the returned ones.
  EXPECT_TRUE(WaitForLine("| Receiving...", start));
  const std::size_t mark = LogSize();

  hostile();
  EXPECT_TRUE(WaitForSessions(others + 1));
  const Lines caused = LogFrom(mark);

  EXPECT_TRUE(parallel.Finish());
  const std::string gone = DisconnectLine(parallel.Peer().Name());
  EXPECT_TRUE(WaitForLine(gone, mark));
  // The normal transfer's closing lines must follow the hostile ones directly, with nothing
  // between or after. If mark is 10 and 4 lines were caused, the log from index 14 on is compared
  // whole.
  EXPECT_EQ(LogFrom(mark + caused.size()),
            Join({ReceivedFileEndLog(std::string(ParallelTransfer::Name)), {gone}}));
  EXPECT_EQ(Described(ReadFile(Downloads() / ParallelTransfer::Name)),
            Described(parallel.Content()));
  fs::remove(Downloads() / ParallelTransfer::Name);

  ExpectServes();
  EXPECT_EQ(Outside(), outsideBefore);
  EXPECT_TRUE(LogIsWellFormed());
  return caused;
}

void ServerUnderFaults::ExpectServes(const std::string& name) {
  const std::size_t mark = LogSize();
  RawPeer peer(port_);
  const std::string content = PatternBytes(20000, 99);
  EXPECT_TRUE(peer.Send(FileMessage(name, content)));
  peer.Close();
  // The disconnect line closes a session's log, so once it is there the comparison from mark sees
  // the complete session.
  EXPECT_TRUE(WaitForLine(DisconnectLine(peer.Name()), mark));
  EXPECT_EQ(LogFrom(mark),
            SessionLog(peer.Name(), {ReceivedFileLog(name, std::to_string(content.size()))}));
  EXPECT_EQ(Described(ReadFile(Downloads() / name)), Described(content));
  fs::remove(Downloads() / name);
  // The window still answers its controls as started.
  EXPECT_TRUE(StartStopButton().isChecked());
  EXPECT_FALSE(PortBox().isEnabled());
  EXPECT_EQ(Form().BoundPort(), port_);
}
