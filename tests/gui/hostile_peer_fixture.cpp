/*
 * Drives the server window, inside the test process, against raw TCP peers and checks what they
 * leave in its log and on disk. The fixture starts the window in SetUp; BesideNormalTransfer then
 * runs one misbehaving peer while a slow ordinary transfer stays open on another connection, and
 * follows it with one more complete transfer. Sending that could block the test, or that has to
 * die with its process, goes to helper threads and a forked child. Log positions taken before an
 * action tie these parts together, since the waits and comparisons look at the lines from such a
 * position on.
 */
#include "hostile_peer_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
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
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "log_marks.h"
#include "logline.h"
#include "loopback.h"
#include "system_error.h"
#include "server_window.h"

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------
// Messages and the lines the log makes of them.

// ---------------------------------------------------------------------------------------
// Peers.

namespace {

// The bytes queued on the end of a loopback connection whose local port is `local` and whose
// remote port is `remote`: {sent but not yet taken by the other end, received but not yet
// read}. Zero for an end that is gone.
std::pair<unsigned long, unsigned long> QueuedOn(std::uint16_t local, std::uint16_t remote) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    unsigned localAddress = 0, localPort = 0, remoteAddress = 0, remotePort = 0, state = 0;
    unsigned long sendQueue = 0, receiveQueue = 0;
    // The row number is skipped, so a full row gives seven values. For example "0: 0100007F:1F90
    // 0100007F:C350 01 00000000:00000005" is local port 8080, remote port 50000, nothing unsent
    // and 5 bytes unread.
    if (std::sscanf(line.c_str(), " %*d: %8X:%4X %8X:%4X %2X %8lX:%8lX", &localAddress, &localPort,
                    &remoteAddress, &remotePort, &state, &sendQueue, &receiveQueue) != 7)
      continue;
    // A loopback connection has two rows, one for each end with the ports swapped, so the order of
    // the arguments picks the end.
    if (localPort == local && remotePort == remote) return {sendQueue, receiveQueue};
  }
  return {0, 0};
}

}  // namespace

RawPeer::RawPeer(std::uint16_t serverPort)
    : socket_(ConnectTo(serverPort)), serverPort_(serverPort) {
  if (!socket_.Valid())
    throw std::runtime_error("cannot connect to port " + std::to_string(serverPort));
  // Without this, small writes could be held back and merged, and the cuts that SendPieces makes
  // would not reach the server as separate segments.
  const int one = 1;
  ::setsockopt(socket_.Get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // Only stops a hung test: a server that neither reads nor closes.
  const timeval hangGuard{10, 0};
  ::setsockopt(socket_.Get(), SOL_SOCKET, SO_SNDTIMEO, &hangGuard, sizeof hangGuard);
  // The server sees this port as the peer's address, so it both names the peer in the log and
  // finds its rows in the system's table.
  localPort_ = LocalPortOf(socket_.Get());
  name_ = "'127.0.0.1:" + std::to_string(localPort_) + "'";
}

bool RawPeer::Send(std::string_view bytes) { return WriteAll(socket_.Get(), bytes); }

bool RawPeer::SendPieces(const std::vector<std::string>& pieces, int pauseMs) {
  for (const std::string& piece : pieces) {
    if (!Send(piece)) return false;
    if (pauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
  }
  return true;
}

// The shutdown acts on the connection rather than on this descriptor, so the server reads the end
// of the stream even if a copy of the descriptor is still open elsewhere.
void RawPeer::Close() {
  if (socket_.Valid()) ::shutdown(socket_.Get(), SHUT_WR);
  socket_.Reset();
}

// Ends only the sending direction. The socket stays open for reading, so ClosedByServer can still
// watch for the server's answer.
void RawPeer::HalfClose() { ::shutdown(socket_.Get(), SHUT_WR); }

void RawPeer::Reset() { ResetConnection(socket_); }

// Only the descriptor moves out. The ports and the name stay, so Name and WaitUntilTaken go on
// working for whoever sends on it next.
UniqueFd RawPeer::Release() { return std::move(socket_); }

bool RawPeer::ClosedByServer() {
  char byte = 0;
  for (;;) {
    pollfd waiting{socket_.Get(), POLLIN, 0};
    // Five seconds without an event count as not closed.
    if (::poll(&waiting, 1, 5000) != 1) return false;
    const ssize_t got = ::recv(socket_.Get(), &byte, 1, 0);
    if (got < 0 && errno == EINTR) continue;
    // End of stream (0) and an error such as a reset (-1) both mean closed; a byte of data from
    // the server means it is not.
    return got <= 0;
  }
}

bool RawPeer::WaitUntilTaken() {
  // Asked of the system's table rather than of the socket, so that it also holds for a
  // socket handed to another process.
  return WaitUntil([this] {
    // The order of the two looks matters. Bytes move from this end's send queue to the server's
    // receive queue, so once the first is empty, an empty second means all was read. Looked at the
    // other way round, bytes could move across between the looks and be missed. An end that is
    // gone counts as empty.
    return QueuedOn(localPort_, serverPort_).first == 0 &&
           QueuedOn(serverPort_, localPort_).second == 0;
  });
}

// The descriptor is borrowed and has to stay open until Join or the destructor returns. The thread
// starts during construction, so sent_ has to be initialized before thread_.
BackgroundSender::BackgroundSender(int fd, std::string prefix, std::size_t fill, std::string suffix)
    : thread_([this, fd, prefix = std::move(prefix), fill, suffix = std::move(suffix)]() mutable {
        Run(fd, std::move(prefix), fill, std::move(suffix));
      }) {}

BackgroundSender::~BackgroundSender() {
  if (thread_.joinable()) thread_.join();
}

std::size_t BackgroundSender::Join() {
  if (thread_.joinable()) thread_.join();
  // Read without a lock, which holds only because the thread has ended by now.
  return sent_;
}

void BackgroundSender::Run(int fd, std::string prefix, std::size_t fill, std::string suffix) {
  const auto send = [&](std::string_view bytes) {
    // A write that fails adds nothing to the count, even if some of its bytes went out, and it
    // ends Run. This is how a flood stops once the server closes the connection.
    if (!WriteAll(fd, bytes)) return false;
    sent_ += bytes.size();
    return true;
  };
  if (!send(prefix)) return;
  const std::string piece(64 * 1024, 'L');
  for (std::size_t left = fill; left > 0;) {
    // A fill of 100000 goes out as 65536 and then 34464 bytes, so memory use does not depend on
    // the length of the flood.
    const std::size_t now = std::min(left, piece.size());
    if (!send(std::string_view(piece).substr(0, now))) return;
    left -= now;
  }
  (void)send(suffix);
}

// ---------------------------------------------------------------------------------------
// The normal transfer beside each case.

namespace {
// Sent in 512 pieces of 256 bytes, 20 ms apart, this lasts a little over ten seconds, which is how
// long a case can count on the transfer still being open beside it.
constexpr std::size_t ParallelSize = 128 * 1024;
constexpr std::size_t TricklePiece = 256;
// Well inside the server's wait for content, so the transfer never stalls.
constexpr auto TricklePause = std::chrono::milliseconds(20);
}  // namespace

ParallelTransfer::ParallelTransfer(std::uint16_t serverPort)
    : peer_(serverPort), content_(PatternBytes(ParallelSize, 77)) {
  // The header and first piece go out before the constructor returns, so a caller can wait for the
  // server to log the start of this transfer.
  failed_ = !peer_.Send(FileMessageHeader(Name, std::to_string(content_.size())) +
                        content_.substr(0, TricklePiece));
  sent_ = TricklePiece;
  // Started last: failed_ and sent_ are set above without the lock, while no other thread can see
  // them.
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
  // The wait gives up the lock while it sleeps. A timeout means it is time for the next piece; a
  // true result means Finish or the destructor wants the thread to end.
  while (!finish_.wait_for(lock, TricklePause, [this] { return finishing_; })) {
    // With nothing left to send, the loop keeps waiting instead of returning, and the connection
    // stays open until Finish closes it.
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
  // The lock is released before this join, since Trickle needs it to wake up and leave. After the
  // join, sent_ and failed_ belong to this thread alone.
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
  // A send may take only part of the bytes, so the loop moves on by what was taken. Failures leave
  // through _exit, which runs none of the exit handlers copied from the parent.
  while (size > 0) {
    const ssize_t sent = ::send(socket, data, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) ::_exit(1);
    data += sent;
    size -= std::size_t(sent);
  }
  // Written only after the last byte was handed to the system, this is the signal WaitUntilSent
  // waits for. The child then keeps the connection open until it is killed.
  const char one = 1;
  if (::write(done, &one, 1) != 1) ::_exit(1);
  for (;;) ::pause();
}

}  // namespace

// The parent's copy of the socket goes with the parameter, which leaves the child as the holder of
// the connection, so that its death is what ends it.
SenderProcess::SenderProcess(UniqueFd socket, const std::string& bytes) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw SystemError("pipe", errno);
  UniqueFd readEnd(ends[0]);
  // The parent drops this end when the constructor returns. If the child dies early, the pipe then
  // reports its end and WaitUntilSent returns false at once instead of waiting out its limit.
  const UniqueFd writeEnd(ends[1]);
  pid_ = ::fork();
  if (pid_ < 0) throw SystemError("fork", errno);
  if (pid_ == 0) SendAndPause(socket.Get(), writeEnd.Get(), bytes.data(), bytes.size());
  done_ = std::move(readEnd);
}

SenderProcess::~SenderProcess() {
  // The test matters because Kill leaves pid_ at -1, and kill with -1 addresses every process the
  // caller may signal.
  if (pid_ > 0) Kill();
}

// True means the system has accepted the bytes, not that the server has read them. The child
// writes a single byte, so only one call can succeed.
bool SenderProcess::WaitUntilSent() {
  pollfd waiting{done_.Get(), POLLIN, 0};
  if (::poll(&waiting, 1, 5000) != 1) return false;
  char byte = 0;
  return ::read(done_.Get(), &byte, 1) == 1;
}

void SenderProcess::Kill() {
  ::kill(pid_, SIGKILL);
  int status = 0;
  // Reaping the child leaves no zombie, and once it returns the child's descriptors are closed.
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

// ---------------------------------------------------------------------------------------
// The disk and the process.

std::string Described(std::string_view content) {
  // Short content stays readable in a failure message; longer content is compared by its size and
  // checksum, which keeps megabytes out of the test's output.
  if (content.size() <= 64) return std::string(content);
  std::uint64_t hash = 1469598103934665603ull;  // FNV-1a
  // Without the cast, bytes above 0x7F would be sign-extended where char is signed and would
  // change the upper bits of the hash.
  for (const char c : content) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  char text[64];
  std::snprintf(text, sizeof text, "%zu bytes, checksum %016" PRIx64, content.size(), hash);
  return text;
}

Tree TreeOf(const fs::path& dir) {
  Tree tree;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const std::string name = fs::relative(entry.path(), dir).generic_string();
    // Links are tested first because the other tests follow them: a link to a file would otherwise
    // be listed as that file's content.
    if (entry.is_symlink()) tree[name] = "-> " + fs::read_symlink(entry.path()).string();
    else if (entry.is_directory()) tree[name] = "<dir>";
    else if (entry.is_regular_file()) tree[name] = Described(ReadFile(entry.path()));
    else tree[name] = "<special>";  // reading a FIFO would wait for a writer
  }
  return tree;
}

// ---------------------------------------------------------------------------------------
// The window.

ServerUnderFaults::ServerUnderFaults() : workingDir_(root_.Path()) {
  // Error boxes are collected as text instead of shown, so none can halt a test; TearDown expects
  // the list to be empty.
  previousPresenter_ = ErrorBox::SetPresenter(
      [this](QWidget*, const QString& text) { boxes_.push_back(text.toStdString()); });
}

ServerUnderFaults::~ServerUnderFaults() {
  // The window goes first, so that an error raised while it closes is still collected in boxes_
  // and not shown.
  form_.reset();
  ErrorBox::SetPresenter(std::move(previousPresenter_));
}

void ServerUnderFaults::SetUp() {
  form_ = std::make_unique<ServerWindow>();
  form_->SetTerminate([this] { ++terminations_; });
  form_->show();
  ASSERT_TRUE(fs::is_directory(Downloads()));
  auto* editPort = form_->findChild<QLineEdit*>(QStringLiteral("EditPort"));
  auto* startStop = form_->findChild<QAction*>(QStringLiteral("ButtonStartStop"));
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
  // Checked after the window is gone, so that boxes and termination requests made while it closes
  // count too.
  EXPECT_EQ(boxes_, Lines{});
  EXPECT_EQ(terminations_, 0);
}

void ServerUnderFaults::ClearDownloads() {
  // Planted links are removed as links; what they point at stays.
  for (const auto& entry : fs::directory_iterator(Downloads())) fs::remove_all(entry.path());
}

std::string ServerUnderFaults::LogText() {
  const auto* memo = form_->findChild<QPlainTextEdit*>(QStringLiteral("Memo1"));
  if (memo == nullptr) return {};
  return WithMarks(*memo).toStdString();
}

Lines ServerUnderFaults::Log() {
  Lines lines;
  const std::string text = LogText();
  if (text.empty()) return lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // Only the first "] " ends the stamp: "[10:00:00 am] Server stoped" becomes "Server stoped",
    // and a later "] " in a peer's text is kept. A line without one is returned whole.
    const std::size_t stamp = line.find("] ");
    lines.push_back(stamp == std::string::npos ? line : line.substr(stamp + 2));
  }
  return lines;
}

Lines ServerUnderFaults::LogFrom(std::size_t first) {
  // A start beyond the end gives no lines. Positions hold only while the log has not dropped older
  // lines from its top.
  const Lines all = Log();
  return first < all.size() ? Lines(all.begin() + std::ptrdiff_t(first), all.end()) : Lines();
}

std::size_t ServerUnderFaults::Count(std::string_view line, std::size_t from) {
  const Lines lines = LogFrom(from);
  return std::size_t(std::count(lines.begin(), lines.end(), line));
}

testing::AssertionResult ServerUnderFaults::WaitForLine(std::string_view line, std::size_t from,
                                                        std::size_t times) {
  if (WaitUntil([&] { return Count(line, from) >= times; })) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "no line \"" << line << "\" in the log:\n" << LogText();
}

testing::AssertionResult ServerUnderFaults::WaitForSessions(std::size_t count) {
  // The result is kept rather than returned at once, so that pending log lines are delivered in
  // both cases and the failure text shows them.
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
  // The pattern is built from a real stamp, so it follows the log's own format: digit runs become
  // one or two digits, so 9 and 10 both match, and letter runs become any word, so am also matches
  // pm.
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
    // The match counts UTF-16 units while the line is in bytes, so the length to cut is measured
    // on the stamp's UTF-8 form.
    const std::string text = line.substr(match.captured(0).toUtf8().size());
    bool own = false;
    for (const std::string_view opening : OwnOpenings) own = own || text.starts_with(opening);
    if (!own)
      return testing::AssertionFailure() << "a line the program never writes: \"" << line << "\"";
  }
  return testing::AssertionSuccess();
}

RawPeer ServerUnderFaults::Accepted() {
  // Taken before connecting, so the accept line cannot fall before the position searched from.
  const std::size_t from = LogSize();
  RawPeer peer(port_);
  EXPECT_TRUE(WaitForLine("<Accept> from " + peer.Name(), from));
  return peer;
}

Tree ServerUnderFaults::Outside() {
  Tree tree = TreeOf(Root());
  // The entry "downloads" itself has no trailing slash and stays in the tree, so a removed or
  // replaced folder still shows as a difference.
  std::erase_if(tree, [](const auto& entry) { return entry.first.starts_with("downloads/"); });
  return tree;
}

Lines ServerUnderFaults::BesideNormalTransfer(const std::function<void()>& hostile) {
  // Sessions that the test already holds open are counted, so with one silent peer the wait below
  // is for two: that peer and the normal transfer.
  const std::size_t others = form_->RunningSessions();
  const Tree outsideBefore = Outside();
  const std::size_t start = LogSize();
  ParallelTransfer parallel(port_);
  EXPECT_TRUE(WaitForLine("| Receiving...", start));
  // Taken once the normal transfer is receiving, so its opening lines stay out of what the caller
  // gets back.
  const std::size_t mark = LogSize();

  hostile();
  // Every session the case opened has to end here, leaving the normal transfer as the one extra;
  // only then is the list of caused lines complete.
  EXPECT_TRUE(WaitForSessions(others + 1));
  const Lines caused = LogFrom(mark);

  EXPECT_TRUE(parallel.Finish());
  const std::string gone = parallel.Peer().Name() + " disconected.";
  EXPECT_TRUE(WaitForLine(gone, mark));
  // Nothing but the normal transfer's closing lines may follow, so a late line from the
  // misbehaving session fails here. With mark at 5 and 4 caused lines, the comparison starts at 9.
  EXPECT_EQ(LogFrom(mark + caused.size()),
            Join({ReceivedFileEndLog(std::string(ParallelTransfer::Name)), {gone}}));
  EXPECT_EQ(Described(ReadFile(Downloads() / ParallelTransfer::Name)),
            Described(parallel.Content()));
  // Removed so that the caller finds only its own case's files in downloads/.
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
  // The log from the mark on has to match exactly, so no other session may be logging during this
  // call.
  EXPECT_EQ(LogFrom(mark), Join({{"<Accept> from " + peer.Name()},
                                 ReceivedFileHeaderLog(name, std::to_string(content.size())),
                                 ReceivedFileEndLog(name),
                                 {peer.Name() + " disconected."}}));
  EXPECT_EQ(Described(ReadFile(Downloads() / name)), Described(content));
  fs::remove(Downloads() / name);
  // The window still answers its controls as started.
  EXPECT_TRUE(form_->findChild<QAction*>(QStringLiteral("ButtonStartStop"))->isChecked());
  EXPECT_FALSE(form_->findChild<QLineEdit*>(QStringLiteral("EditPort"))->isEnabled());
  EXPECT_EQ(form_->BoundPort(), port_);
}
