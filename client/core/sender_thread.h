#pragma once
// The Client's one thread for its connection, as a blocking client's worker: it connects,
// sends lines and files, looks at the peer of an idle connection and releases the
// connection, one job at a time in the order they are posted. Each Connect opens the next
// connection, numbered from 1; every other job belongs to the connection opened last. What
// a job does reaches the window through Reports: log lines, the gauge, and at last the job's
// End, worked out on this thread. The window never touches the socket. Qt-free.
//
// An encrypted connect runs the TLS handshake after the TCP connect, within what is left of
// the connect's limit, and holds the key the Server showed against the one pinned for its
// host and port: the pinned key connects; another key, or a handshake that fails, ends the
// connect with nothing sent; without a pinned key the connection stays open, sends nothing
// and waits until the window has asked the user (Confirm, or Disconnect). A plain connect is
// the connect it always was.
//
// There is one way to cancel: Disconnect ends the connection opened last, and with it every
// job posted before, at once (a blocked send or connect is interrupted); only its release
// still runs.
//
// Thread rules: the posting methods, Working, EndApplied and the destructor are for one
// thread, the window's. Reports are called on the sender thread, but for the disconnect line
// that Disconnect logs on its caller's (see there).
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "client/core/message_sender.h"
#include "client/core/server_key.h"
#include "common/core/fingerprint.h"
#include "common/core/mutex.h"
#include "common/core/reports.h"
#include "common/core/status.h"
#include "common/core/tcp_connection.h"

class TlsContext;

class SenderThread {
public:
  using Connection = std::uint64_t;

  // What an encrypted connect needs: the Client's side of TLS, and the key pinned for the
  // host and port, which the Server must show; none pinned: the user is asked.
  struct Encryption {
    std::shared_ptr<const TlsContext> context;
    std::optional<Fingerprint> pinned;
  };

  // What the window posts.
  struct ConnectJob {
    // As typed: the connect line and what a failed connect tells the user show them.
    std::string host;
    std::string port;
    // What the port's text stands for, read once, where it was typed.
    std::uint16_t portNumber = 0;
    // A connect that has not ended within it is given up.
    std::chrono::milliseconds limit{0};
    // None: plain, as it always was.
    std::optional<Encryption> encryption;
  };
  // The user trusts the key the connect's End asked about: the connection that waited goes
  // on as connected.
  struct ConfirmJob {};
  // See MessageSender::SendLine.
  struct LineJob {
    std::string text;
  };
  // Each file on the connection the one before went on; once a transfer has ended the
  // connection, the rest are not sent, and `notConnected` says so.
  struct FilesJob {
    std::vector<FileToSend> files;
    std::string notConnected;
  };
  // The server never sends: one that has closed, reset or spoken is logged and disconnected.
  struct PeerCheckJob {};
  // Closes the socket; Disconnect posts it.
  struct ReleaseJob {};
  using Job = std::variant<ConnectJob, ConfirmJob, LineJob, FilesJob, PeerCheckJob, ReleaseJob>;

  // How a job left the connection.
  struct End {
    // The connection the job was posted for.
    Connection connection = 0;
    // What ended, as it was posted.
    Job job;
    // Why it did not do what it was posted for: what a connect that did not connect tells
    // the user, a file that cannot be opened. Ok otherwise, also for a job that Disconnect
    // ended.
    Status status;
    // The connection's socket while it is connected, to watch for readiness while no job
    // runs; nothing once no connection is up.
    std::optional<int> socket;
    // What a Server whose key is not pinned showed, for the window to ask the user about: the
    // connection is open but not Connected, nothing is logged of it yet, and it takes no job
    // but Confirm and the release.
    std::optional<ServerKey> unknown;

    [[nodiscard]] bool Connected() const { return socket.has_value(); }
    // The job was a connect, or the confirm that ends one.
    [[nodiscard]] bool OfConnect() const {
      return std::holds_alternative<ConnectJob>(job) || std::holds_alternative<ConfirmJob>(job);
    }
  };
  using Reports = CompletionReports<End>;

  // Must outlive the thread. The thread starts with the first connect.
  explicit SenderThread(Reports& reports);
  // Ends what runs as Disconnect does, silently, and waits for the thread.
  ~SenderThread();
  SenderThread(const SenderThread&) = delete;
  SenderThread& operator=(const SenderThread&) = delete;

  // Posts the connect of the next connection: its number; or why the thread could not be
  // started, and nothing is posted. Logs the connect line once connected, and for an
  // encrypted connection the key after it.
  [[nodiscard]] StatusOr<Connection> Connect(ConnectJob job);
  // After an End that asked about an unknown key: the user trusts it.
  void Confirm();
  // Each posts a job for the connection opened last; only after a Connect that posted.
  void SendLine(std::string text);
  void SendFiles(std::vector<FileToSend> files, std::string notConnected);
  void CheckPeer();
  // Ends the connection opened last, and every job posted so far with it, at once, and posts
  // its release. Logs the disconnect line of a connection whose connect line was logged now,
  // on the caller's thread, so that the log shows it at the press, before what the interrupt
  // ends; a connection that the sender thread ended itself was logged there.
  void Disconnect();

  // A job posted has not had its End applied yet.
  [[nodiscard]] bool Working() const;
  // The window has applied an End, taking them in the order they come.
  void EndApplied();

private:
  struct Posted {
    Connection connection = 0;
    Job job;
  };
  enum class DisconnectLine { Logged, Dropped };

  void Post(Job job);
  [[nodiscard]] Status Start();
  // The one way to cancel: every connection opened so far, and every job posted for it,
  // ends at once. A disconnect line still to be logged is logged first, or dropped.
  void Cancel(DisconnectLine line);
  [[nodiscard]] bool Cancelled(Connection connection);

  // The sender thread's.
  void Run();
  [[nodiscard]] std::optional<Posted> Next();
  [[nodiscard]] End Do(Posted posted);
  [[nodiscard]] bool Runs(const Job& job);
  [[nodiscard]] Status Do(const ConnectJob& job);
  [[nodiscard]] Status Encrypt(const ConnectJob& job, TcpConnection::Clock::time_point deadline);
  [[nodiscard]] Status Do(const ConfirmJob& job);
  [[nodiscard]] Status Do(const LineJob& job);
  [[nodiscard]] Status Do(const FilesJob& job);
  [[nodiscard]] Status Do(const PeerCheckJob& job);
  [[nodiscard]] Status Do(const ReleaseJob& job);
  void LogConnected(const std::string& endpoint, const std::optional<Fingerprint>& key);
  // Closes the connection and logs its end, unless Disconnect has.
  void EndConnection();
  // The disconnect line of a connection that a failed transfer closed, or of one ended here.
  void LogDisconnected();

  Reports& reports_;
  // The sender thread's, but for Interrupt().
  TcpConnection connection_;
  // Sender thread: the connection of the job under way, and the one held for the user's
  // answer, with what its connect line is to show.
  Connection running_ = 0;
  struct Held {
    std::string endpoint;
    ServerKey server;
  };
  std::optional<Held> held_;

  // Window thread: the one that made the object, which the posting methods assert.
  const std::thread::id owner_ = std::this_thread::get_id();
  Connection opened_ = 0;
  int unfinished_ = 0;
  std::thread thread_;

  Mutex mutex_;
  CondVar changed_;
  std::deque<Posted> jobs_ GUARDED_BY(mutex_);
  Connection cancelledThrough_ GUARDED_BY(mutex_) = 0;
  bool quit_ GUARDED_BY(mutex_) = false;
  // "host:port" of the connection whose connect line is logged and whose disconnect line is
  // not yet: the sender thread's to log when it ends the connection itself, Disconnect's
  // when it comes first.
  std::optional<std::string> shown_ GUARDED_BY(mutex_);
};
