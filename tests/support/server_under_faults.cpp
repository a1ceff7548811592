#include "tests/support/hostile_peer_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpression>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "common/core/ipv4_address.h"
#include "common/core/logline.h"
#include "common/core/system_error.h"
#include "common/ui/control_names.h"
#include "server/core/download_directory.h"
#include "server/server_window.h"
#include "tests/support/log_marks.h"
#include "tests/support/loopback.h"

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------
namespace {
namespace names = control_name::server;
}  // namespace

// A sender on a thread of its own.

BackgroundSender::BackgroundSender(int fd, std::string prefix, std::size_t fill, std::string suffix)
    : thread_([this, fd, prefix = std::move(prefix), fill, suffix = std::move(suffix)]() mutable {
        Run(fd, std::move(prefix), fill, std::move(suffix));
      }) {}

BackgroundSender::~BackgroundSender() {
  if (thread_.joinable()) thread_.join();
}

std::size_t BackgroundSender::Join() {
  if (thread_.joinable()) thread_.join();
  return sent_;
}

void BackgroundSender::Run(int fd, std::string prefix, std::size_t fill, std::string suffix) {
  const auto send = [&](std::string_view bytes) {
    if (!WriteAll(fd, bytes)) return false;
    sent_ += bytes.size();
    return true;
  };
  if (!send(prefix)) return;
  const std::string piece(64 * 1024, 'L');
  for (std::size_t left = fill; left > 0;) {
    const std::size_t now = std::min(left, piece.size());
    if (!send(std::string_view(piece).substr(0, now))) return;
    left -= now;
  }
  (void)send(suffix);
}

// ---------------------------------------------------------------------------------------
// The normal transfer beside each case.

namespace {
constexpr std::size_t ParallelSize = 128 * 1024;
constexpr std::size_t TricklePiece = 256;
// Well inside the server's wait for content, so the transfer never stalls.
constexpr auto TricklePause = std::chrono::milliseconds(20);
}  // namespace

ParallelTransfer::ParallelTransfer(std::uint16_t serverPort)
    : peer_(serverPort), content_(PatternBytes(ParallelSize, 77)) {
  failed_ = !peer_.Send(FileMessageHeader(Name, std::to_string(content_.size())) +
                        content_.substr(0, TricklePiece));
  sent_ = TricklePiece;
  thread_ = std::thread([this] { Trickle(); });
}

ParallelTransfer::~ParallelTransfer() {
  {
    std::lock_guard lock(mutex_);
    finishing_ = true;
  }
  finish_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void ParallelTransfer::Trickle() {
  std::unique_lock lock(mutex_);
  while (!finish_.wait_for(lock, TricklePause, [this] { return finishing_; })) {
    if (sent_ >= content_.size() || failed_) continue;
    const std::size_t now = std::min(TricklePiece, content_.size() - sent_);
    failed_ = !peer_.Send(std::string_view(content_).substr(sent_, now));
    sent_ += now;
  }
}

bool ParallelTransfer::Finish() {
  {
    std::lock_guard lock(mutex_);
    finishing_ = true;
  }
  finish_.notify_all();
  thread_.join();
  if (!failed_ && sent_ < content_.size())
    failed_ = !peer_.Send(std::string_view(content_).substr(sent_));
  sent_ = content_.size();
  peer_.Close();
  return !failed_;
}

// ---------------------------------------------------------------------------------------
// A client process that dies.

namespace {

// In the child of a threaded process: system calls only, no allocation.
[[noreturn]] void SendAndPause(int socket, int done, const char* data, std::size_t size) {
  // Only the connection and the pipe: no copy of the server's own sockets stays here.
  for (int fd = 3; fd < 4096; ++fd)
    if (fd != socket && fd != done) ::close(fd);
  while (size > 0) {
    const ssize_t sent = ::send(socket, data, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) ::_exit(1);
    data += sent;
    size -= std::size_t(sent);
  }
  const char one = 1;
  if (::write(done, &one, 1) != 1) ::_exit(1);
  for (;;) ::pause();
}

}  // namespace

SenderProcess::SenderProcess(UniqueFd socket, const std::string& bytes) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw SystemError("pipe", errno);
  UniqueFd readEnd(ends[0]);
  const UniqueFd writeEnd(ends[1]);
  pid_ = ::fork();
  if (pid_ < 0) throw SystemError("fork", errno);
  if (pid_ == 0) SendAndPause(socket.Get(), writeEnd.Get(), bytes.data(), bytes.size());
  done_ = std::move(readEnd);
}

SenderProcess::~SenderProcess() {
  if (pid_ > 0) Kill();
}

bool SenderProcess::WaitUntilSent() {
  pollfd waiting{done_.Get(), POLLIN, 0};
  if (::poll(&waiting, 1, 5000) != 1) return false;
  char byte = 0;
  return ::read(done_.Get(), &byte, 1) == 1;
}

void SenderProcess::Kill() {
  ::kill(pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

// ---------------------------------------------------------------------------------------
// The window.

ServerUnderFaults::ServerUnderFaults() : workingDir_(root_.Path()) {}

ServerUnderFaults::~ServerUnderFaults() = default;

void ServerUnderFaults::SetUp() {
  form_.reset();
  form_ = std::make_unique<ServerWindow>();
  form_->SetTerminate([this] { ++terminations_; });
  // Stalls are cases here, each of which would otherwise wait the real limit out.
  form_->SetStallLimit(StallLimit);
  form_->show();
  ASSERT_TRUE(fs::is_directory(Downloads()));
  auto* editPort = form_->findChild<QLineEdit*>(QString::fromLatin1(names::PortBox));
  auto* startStop = form_->findChild<QAction*>(QString::fromLatin1(names::StartStopButton));
  ASSERT_NE(editPort, nullptr);
  ASSERT_NE(startStop, nullptr);
  editPort->setText(QString());
  startStop->trigger();
  port_ = form_->BoundPort();
  ASSERT_NE(port_, 0) << LogText();
}

void ServerUnderFaults::TearDown() {
  // Sessions end with the window, before the working directory goes.
  form_.reset();
  EXPECT_EQ(boxes_, Lines{});
  EXPECT_EQ(terminations_, 0);
}

void ServerUnderFaults::RestartWindow() { SetUp(); }

void ServerUnderFaults::ClearDownloads() {
  for (const auto& entry : fs::directory_iterator(Downloads()))
    if (entry.path().filename() != DownloadDirectory::StagingName) fs::remove_all(entry.path());
}

std::string ServerUnderFaults::LogText() {
  const auto* memo = form_->findChild<QPlainTextEdit*>(QString::fromLatin1(control_name::Log));
  return memo == nullptr ? std::string() : ReadableText(*memo);
}

Lines ServerUnderFaults::Log() { return LogOf(*form_); }

Lines ServerUnderFaults::LogFrom(std::size_t first) { return ::LogFrom(*form_, first); }

std::size_t ServerUnderFaults::Count(std::string_view line, std::size_t from) {
  return CountInLog(*form_, line, from);
}

testing::AssertionResult ServerUnderFaults::WaitForLine(std::string_view line, std::size_t from,
                                                        std::size_t times) {
  return WaitForLogLine(*form_, line, from, times);
}

Lines MatchedByStart(Lines log, const Lines& pattern) {
  for (std::size_t i = 0; i < std::min(log.size(), pattern.size()); ++i) {
    const std::string& wanted = pattern[i];
    if (!wanted.empty() && wanted.back() == '*' &&
        log[i].starts_with(std::string_view(wanted).substr(0, wanted.size() - 1)))
      log[i] = wanted;
  }
  return log;
}

testing::AssertionResult ServerUnderFaults::WaitForLineStarting(const std::string& start,
                                                                std::size_t from) {
  const auto found = [&] {
    for (const std::string& line : LogFrom(from))
      if (line.starts_with(start)) return true;
    return false;
  };
  if (WaitUntil(found)) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "no line starting \"" << start << "\"; the log:\n"
                                     << LogText();
}

testing::AssertionResult ServerUnderFaults::WaitForStaged(std::size_t count) {
  const fs::path staging = Downloads() / DownloadDirectory::StagingName;
  const auto staged = [&] {
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(staging)) ++files;
    return files;
  };
  if (WaitUntil([&] { return staged() == count; })) return testing::AssertionSuccess();
  return testing::AssertionFailure() << staged() << " files being received, not " << count;
}

testing::AssertionResult ServerUnderFaults::WaitForSessions(std::size_t count) {
  const bool reached = WaitUntil([&] { return form_->RunningSessions() == count; });
  // Whatever the sessions logged was posted before they ended.
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  if (reached) return testing::AssertionSuccess();
  return testing::AssertionFailure()
         << form_->RunningSessions() << " sessions still run, not " << count << "; the log:\n"
         << LogText();
}

namespace {

// A stamp of the form the log writes now, digits and day-period words left open.
QRegularExpression StampPattern() {
  const std::string sample = LogLineNow("");
  QString pattern = QStringLiteral("^");
  for (std::size_t i = 0; i < sample.size();) {
    const unsigned char c = static_cast<unsigned char>(sample[i]);
    std::size_t end = i + 1;
    if (std::isdigit(c)) {
      while (end < sample.size() && std::isdigit(static_cast<unsigned char>(sample[end]))) ++end;
      pattern += QStringLiteral("[0-9]{1,2}");
    } else if (std::isalpha(c)) {
      while (end < sample.size() && std::isalpha(static_cast<unsigned char>(sample[end]))) ++end;
      pattern += QStringLiteral("\\p{L}+");
    } else {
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
  static const QRegularExpression stamp = StampPattern();
  std::istringstream in(LogText());
  for (std::string line; std::getline(in, line);) {
    const QRegularExpressionMatch match = stamp.match(QString::fromStdString(line));
    if (!match.hasMatch())
      return testing::AssertionFailure() << "a line without a time stamp: \"" << line << "\"";
    const std::string text = line.substr(match.captured(0).toUtf8().size());
    bool own = false;
    for (const std::string_view opening : OwnOpenings) own = own || text.starts_with(opening);
    if (!own)
      return testing::AssertionFailure() << "a line the program never writes: \"" << line << "\"";
  }
  return testing::AssertionSuccess();
}

RawPeer ServerUnderFaults::Accepted() {
  const std::size_t from = LogSize();
  RawPeer peer(port_);
  EXPECT_TRUE(WaitForLine("<Accept> from " + peer.Name(), from));
  return peer;
}

Listing ServerUnderFaults::Outside() {
  Listing listing = DownloadListing(Root());
  std::erase_if(listing, [](const auto& entry) { return entry.first.starts_with("downloads/"); });
  return listing;
}

Lines ServerUnderFaults::BesideNormalTransfer(const std::function<void()>& hostile) {
  const std::size_t others = form_->RunningSessions();
  const Listing outsideBefore = Outside();
  const std::size_t start = LogSize();
  ParallelTransfer parallel(port_);
  EXPECT_TRUE(WaitForLine("| Receiving...", start));
  const std::size_t mark = LogSize();

  hostile();
  EXPECT_TRUE(WaitForSessions(others + 1));
  const Lines caused = LogFrom(mark);

  EXPECT_TRUE(parallel.Finish());
  const std::string gone = parallel.Peer().Name() + " disconected.";
  EXPECT_TRUE(WaitForLine(gone, mark));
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
  EXPECT_TRUE(WaitForLine(peer.Name() + " disconected.", mark));
  EXPECT_EQ(LogFrom(mark), Join({{"<Accept> from " + peer.Name()},
                                 ReceivedFileHeaderLog(name, std::to_string(content.size())),
                                 ReceivedFileEndLog(name),
                                 {peer.Name() + " disconected."}}));
  EXPECT_EQ(Described(ReadFile(Downloads() / name)), Described(content));
  fs::remove(Downloads() / name);
  // The window still answers its controls as started.
  EXPECT_TRUE(form_->findChild<QAction*>(QString::fromLatin1(names::StartStopButton))->isChecked());
  EXPECT_FALSE(form_->findChild<QLineEdit*>(QString::fromLatin1(names::PortBox))->isEnabled());
  EXPECT_EQ(form_->BoundPort(), port_);
}
