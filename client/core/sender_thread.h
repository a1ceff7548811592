#pragma once
// The Client's one thread for its connection, as a blocking client's worker: it connects,
// sends lines and files, looks at the peer of an idle connection and releases the
// connection, one step at a time in the order they are posted. What a step does reaches the
// window through Reports: log lines, the gauge, and at last the step's end. The window never
// touches the socket; it ends what runs through Disconnect, which interrupts a blocked send
// or connect at once. Qt-free.
//
// Thread rules: the posting methods, Disconnect and the destructor are for one thread, the
// window's. Reports are called on the sender thread, but for the disconnect line that
// Disconnect logs on its caller's.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "client/core/message_sender.h"
#include "common/core/mutex.h"
#include "common/core/status.h"
#include "common/core/tcp_connection.h"

class SenderThread {
public:
  enum class Step { Connect, Line, Files, PeerCheck, Release };

  // How a step left the connection.
  struct End {
    std::uint64_t number = 0;
    Step step = Step::Release;
    // Disconnect came after the step was posted: the window has taken the connection back.
    bool cancelled = false;
    bool connected = false;
    // The connection's socket, to watch for readiness while no step runs; -1 when none.
    int descriptor = -1;
    // How a Connect went.
    std::optional<ConnectResult> connect;
    // What the window shows in its error box: a bad port, a file that cannot be opened.
    Status failure;
  };

  class Reports {
  public:
    virtual void Display(std::string_view text) = 0;
    virtual void BeginTransfer(std::string_view name, std::int64_t size) = 0;
    virtual void Progress(std::int64_t position, std::int64_t size) = 0;
    virtual void StepEnded(const End& end) = 0;

  protected:
    ~Reports() = default;
  };

  // Must outlive the thread. The thread starts with the first step.
  explicit SenderThread(Reports& reports);
  // Ends what runs as Disconnect does, silently, and waits for the thread.
  ~SenderThread();
  SenderThread(const SenderThread&) = delete;
  SenderThread& operator=(const SenderThread&) = delete;

  // Each posts one step and gives its number, which its End carries; or why the thread
  // could not be started, and nothing is posted.
  // Connects to host and port, the texts as typed, within limit; logs the connect line.
  [[nodiscard]] StatusOr<std::uint64_t> Connect(std::string host, std::string port,
                                                std::chrono::milliseconds limit);
  // See MessageSender.
  [[nodiscard]] StatusOr<std::uint64_t> SendLine(std::string text);
  [[nodiscard]] StatusOr<std::uint64_t> SendFiles(std::vector<FileToSend> files,
                                                  std::string notConnected);
  // The server never sends: one that has closed, reset or spoken is logged and disconnected.
  [[nodiscard]] StatusOr<std::uint64_t> CheckPeer();
  // Ends every step posted so far at once, and the connection with them: logs the
  // disconnect line now, on the caller's thread, when the connect line was logged, and
  // posts the release of the socket.
  [[nodiscard]] StatusOr<std::uint64_t> Disconnect();

private:
  struct Job {
    std::uint64_t number = 0;
    Step step = Step::Release;
    std::string host;
    std::string port;
    std::chrono::milliseconds limit{0};
    std::string text;
    std::vector<FileToSend> files;
  };
  // Forwards a sending's reports, and logs the end of the connection it aborted.
  class Relay;

  [[nodiscard]] StatusOr<std::uint64_t> Post(Job job);
  [[nodiscard]] Status Start();
  void Run();
  [[nodiscard]] std::optional<Job> NextJob();
  [[nodiscard]] End Do(Job& job);
  void DoConnect(const Job& job, End& end);
  void DoPeerCheck();
  [[nodiscard]] bool Cancelled(std::uint64_t number) const {
    return cancelledThrough_.load(std::memory_order_acquire) >= number;
  }
  // Logs the disconnect line of a connection whose connect line was logged, once.
  void LogDisconnected();
  // Releases the connection; its end is logged as LogDisconnected does.
  void EndConnection();

  Reports& reports_;
  // The sender thread's, but for Interrupt().
  TcpConnection connection_;

  // Window thread: the one that made the object, which the posting methods assert.
  const std::thread::id owner_ = std::this_thread::get_id();
  std::uint64_t lastNumber_ = 0;
  std::thread thread_;

  std::atomic<std::uint64_t> cancelledThrough_{0};

  Mutex jobsMutex_;
  CondVar jobsChanged_;
  std::deque<Job> jobs_ GUARDED_BY(jobsMutex_);
  bool quit_ GUARDED_BY(jobsMutex_) = false;

  // "host:port" of the connection whose connect line is logged and whose disconnect line is
  // not yet, which whichever thread ends it first logs.
  Mutex shownMutex_;
  std::optional<std::string> shown_ GUARDED_BY(shownMutex_);
};
