/*
 * Runs a client's connection on one worker thread: the owner thread's calls become jobs in a queue
 * under the mutex, and Run takes them in order, carries them out and reports an End for each. A
 * job carries the number of the connection opened last when it was posted, so cancelling needs
 * just one number, cancelledThrough_, which Cancel raises before it interrupts the socket. shown_
 * holds the endpoint whose disconnect line is still owed; the thread that takes it out under the
 * mutex settles that line. Connect has to come first, since it starts the thread that Post
 * asserts.
 */
#include "client/core/sender_thread.h"

#include <cassert>
#include <utility>

#include "client/core/client_log_texts.h"
#include "client/core/connect_failure.h"
#include "common/core/text.h"
#include "common/core/thread_start.h"

SenderThread::SenderThread(Reports& reports) : reports_(reports) {}

SenderThread::~SenderThread() {
  if (!thread_.joinable()) return;
  // Before the join: a send or connect still blocked would otherwise hold the destructor until it
  // ended by itself.
  Cancel(DisconnectLine::Dropped);
  {
    const MutexLock lock(mutex_);
    quit_ = true;
  }
  changed_.NotifyAll();
  thread_.join();
}

StatusOr<SenderThread::Connection> SenderThread::Connect(ConnectJob job) {
  assert(std::this_thread::get_id() == owner_);
  if (Status started = Start(); !started.IsOk()) return started;
  // Raised before Post, which stamps the job with it, and only once the thread runs. After
  // connection 1 was cancelled, cancelledThrough_ is 1; the next connect is number 2 and so is not
  // cancelled.
  ++opened_;
  Post(std::move(job));
  return opened_;
}

void SenderThread::Confirm() { Post(ConfirmJob{}); }

void SenderThread::SendLine(std::string text) { Post(LineJob{std::move(text)}); }

void SenderThread::SendFiles(std::vector<FileToSend> files, std::string notConnected) {
  Post(FilesJob{std::move(files), std::move(notConnected)});
}

void SenderThread::CheckPeer() { Post(PeerCheckJob{}); }

void SenderThread::Disconnect() {
  Cancel(DisconnectLine::Logged);
  // The release carries the number just cancelled; Runs lets it through all the same, so the
  // socket is closed on the sender thread.
  Post(ReleaseJob{});
}

bool SenderThread::Working() const {
  assert(std::this_thread::get_id() == owner_);
  return unfinished_ > 0;
}

void SenderThread::EndApplied() {
  assert(std::this_thread::get_id() == owner_ && unfinished_ > 0);
  --unfinished_;
}

void SenderThread::Post(Job job) {
  assert(std::this_thread::get_id() == owner_ && thread_.joinable());
  // Touched by the owner thread alone, so it needs no lock. It falls in EndApplied, not when the
  // job finishes, so Working stays true while an End is still on its way.
  ++unfinished_;
  {
    const MutexLock lock(mutex_);
    jobs_.push_back({opened_, std::move(job)});
  }
  changed_.NotifyOne();
}

Status SenderThread::Start() {
  if (thread_.joinable()) return {};
  StatusOr<std::thread> started =
      StartThread([this] { Run(); }, "Cannot start the thread that sends");
  if (!started.IsOk()) return started.GetStatus();
  thread_ = std::move(started.Value());
  return {};
}

// The line goes before the interrupt: it is what the user's press says, and the transfer it
// ends says so only after it.
void SenderThread::Cancel(DisconnectLine line) {
  assert(std::this_thread::get_id() == owner_);
  std::optional<std::string> shown;
  {
    const MutexLock lock(mutex_);
    // Set before the interrupt, so that a call it wakes already finds its connection cancelled.
    // With opened_ at 3 this ends the jobs of connections 1 to 3, and it never goes down, as
    // opened_ only grows.
    cancelledThrough_ = opened_;
    shown = std::exchange(shown_, std::nullopt);
  }
  if (shown && line == DisconnectLine::Logged)
    reports_.Display(client_log::DisconnectedFrom + Quoted(*shown));
  connection_.Interrupt();
}

bool SenderThread::Cancelled(Connection connection) {
  const MutexLock lock(mutex_);
  return connection <= cancelledThrough_;
}

void SenderThread::Run() {
  while (std::optional<Posted> posted = Next()) reports_.Completed(Do(std::move(*posted)));
  connection_.Close();
}

std::optional<SenderThread::Posted> SenderThread::Next() {
  const MutexLock lock(mutex_);
  while (jobs_.empty() && !quit_) changed_.Wait(mutex_);
  // Jobs still queued at quit are taken first: their connections are cancelled, so only releases
  // do anything, but each still gets its End.
  if (jobs_.empty()) return std::nullopt;
  Posted posted = std::move(jobs_.front());
  jobs_.pop_front();
  return posted;
}

SenderThread::End SenderThread::Do(Posted posted) {
  End end{posted.connection, std::move(posted.job), {}, std::nullopt, std::nullopt};
  // Set before Runs, which judges the job by it. A job that Runs turns down keeps the Ok status it
  // starts with.
  running_ = end.connection;
  if (Runs(end.job)) end.status = std::visit([this](const auto& job) { return Do(job); }, end.job);
  // A held connection is reported by its key and not by its socket, until Confirm empties held_.
  if (held_) end.unknown = held_->server;
  else if (connection_.Connected()) end.socket = connection_.Descriptor();
  return end;
}

// A job that Disconnect ended before it began does nothing, and a connection held for the
// user's answer sends nothing; a release always runs.
bool SenderThread::Runs(const Job& job) {
  if (std::holds_alternative<ReleaseJob>(job)) return true;
  if (Cancelled(running_)) return false;
  return !held_ || std::holds_alternative<ConfirmJob>(job) ||
         std::holds_alternative<ConnectJob>(job);
}

Status SenderThread::Do(const ConnectJob& job) {
  held_.reset();
  // Taken before the TCP connect, so that the handshake shares the limit: with 10 seconds given
  // and 3 spent connecting, 7 are left for it.
  const TcpConnection::Clock::time_point deadline = TcpConnection::Clock::now() + job.limit;
  connection_.SetRemoteHost(job.host);
  connection_.SetRemotePort(std::to_string(job.portNumber));
  const Connection connection = running_;
  ConnectResult result =
      connection_.Connect(job.limit, [this, connection] { return Cancelled(connection); });
  // A cancel can arrive just as the connect succeeds, so success is checked once more before
  // anything is logged or encrypted.
  if (result.outcome == ConnectOutcome::Connected && Cancelled(connection)) {
    connection_.Close();
    result = {ConnectOutcome::Cancelled};
  }
  if (result.outcome != ConnectOutcome::Connected) {
    const std::optional<std::string> why =
        ConnectFailureText(result, job.host, job.port, job.limit);
    return why ? Status::Refused(*why) : Status();
  }
  if (job.encryption) return Encrypt(job, deadline);
  LogConnected(job.host + ":" + job.port, std::nullopt);
  return {};
}

// Nothing is sent before the key is judged. A connect taken back meanwhile ends silently.
Status SenderThread::Encrypt(const ConnectJob& job, TcpConnection::Clock::time_point deadline) {
  const Connection connection = running_;
  const Status shaken = connection_.StartTls(*job.encryption->context, deadline,
                                             [this, connection] { return Cancelled(connection); });
  StatusOr<ServerKey> shown =
      shaken.IsOk() ? ServerKeyOf(connection_.PeerCertificate()) : StatusOr<ServerKey>(shaken);
  if (!shown.IsOk() || Cancelled(connection)) {
    connection_.Close();
    // Whatever was cancelled at the check above still is here, so the line below is reached only
    // when shown holds a failure, whose status it needs.
    if (Cancelled(connection)) return {};
    return Status::Refused(NoEncryptedServerText(job.host, job.port, shown.GetStatus(), job.limit));
  }
  const std::string endpoint = job.host + ":" + job.port;
  const std::optional<Fingerprint>& pinned = job.encryption->pinned;
  if (!pinned) {
    // shown_ stays empty while the key is in question, so ending the connection now logs no
    // disconnect line.
    held_ = Held{endpoint, std::move(shown.Value())};
    return {};
  }
  if (shown.Value().key != *pinned) {
    connection_.Close();
    return Status::Refused(KeyChangedText(job.host, job.port, shown.Value().key.Grouped()));
  }
  LogConnected(endpoint, shown.Value().key);
  return {};
}

Status SenderThread::Do(const ConfirmJob&) {
  const std::optional<Held> held = std::exchange(held_, std::nullopt);
  if (held) LogConnected(held->endpoint, held->server.key);
  return {};
}

// The lines are logged before the connection counts as shown, so that a Disconnect that
// finds it shown logs its line after them.
void SenderThread::LogConnected(const std::string& endpoint,
                                const std::optional<Fingerprint>& key) {
  reports_.Display(client_log::ConnectedTo + Quoted(endpoint));
  if (key) reports_.Display(client_log::EncryptedWithKey + key->Grouped());
  // A Disconnect that comes before this finds shown_ empty and logs nothing; its release job then
  // logs the line through EndConnection.
  const MutexLock lock(mutex_);
  shown_ = endpoint;
}

Status SenderThread::Do(const LineJob& job) {
  MessageSender(connection_, reports_).SendLine(job.text);
  return {};
}

// A transfer that fails closes the connection, whose end is logged before anything else.
Status SenderThread::Do(const FilesJob& job) {
  MessageSender sender(connection_, reports_);
  for (const FileToSend& file : job.files) {
    if (Cancelled(running_)) return {};
    // The first file is passed on whatever the connection's state, as FileSender::Send does
    // nothing when it is not connected. If the first of three files ends the connection,
    // notConnected is logged once, at the second, and the third is not tried.
    if (&file != &job.files.front() && !connection_.Connected()) {
      reports_.Display(job.notConnected);
      return {};
    }
    Status sent = sender.SendFile(file);
    if (!connection_.Connected()) LogDisconnected();
    // A file that cannot be opened also drops the files after it, though the connection stays up.
    if (!sent.IsOk()) return sent;
  }
  return {};
}

Status SenderThread::Do(const PeerCheckJob&) {
  if (!connection_.Connected()) return {};
  const PeerState peer = connection_.PeerNow();
  if (peer == PeerState::Quiet) return {};
  reports_.Display(peer == PeerState::Closed ? client_log::ServerClosed : client_log::ServerSent);
  EndConnection();
  return {};
}

Status SenderThread::Do(const ReleaseJob&) {
  EndConnection();
  return {};
}

void SenderThread::EndConnection() {
  held_.reset();
  connection_.Close();
  LogDisconnected();
}

void SenderThread::LogDisconnected() {
  std::optional<std::string> endpoint;
  {
    const MutexLock lock(mutex_);
    // Empty when Disconnect took the endpoint first or no connect line was logged, so the line
    // cannot appear twice.
    endpoint = std::exchange(shown_, std::nullopt);
  }
  if (endpoint) reports_.Display(client_log::DisconnectedFrom + Quoted(*endpoint));
}
