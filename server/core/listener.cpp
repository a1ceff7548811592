#include "listener.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <list>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "ipv4_address.h"
#include "resolve.h"
#include "system_error.h"

namespace {

// The server never writes, so without probes a client machine that vanished would hold its
// worker for ever; a live idle client answers the probes and is not affected.
constexpr int KeepAliveIdleSeconds = 60;
constexpr int KeepAliveIntervalSeconds = 10;
constexpr int KeepAliveProbes = 3;

// How long the accept thread rests when the process has run out of descriptors or memory,
// instead of spinning on a connection it cannot take yet.
constexpr int AcceptRetryMs = 100;

void SetIntOption(int fd, int level, int name, int value) {
  (void)::setsockopt(fd, level, name, &value, sizeof value);
}

void EnableKeepAlive(int fd) {
  SetIntOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
  SetIntOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, KeepAliveIdleSeconds);
  SetIntOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, KeepAliveIntervalSeconds);
  SetIntOption(fd, IPPROTO_TCP, TCP_KEEPCNT, KeepAliveProbes);
}

bool OutOfResources(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

// A bound, listening, non-blocking socket (the accept thread polls it, so a connection
// that vanishes between poll and accept must not block it). Invalid when no socket can be
// made at all; raises SystemError when the address is unusable or bind or listen fails.
UniqueFd OpenListeningSocket(const std::string& host, std::uint16_t port) {
  UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!socket.Valid()) return socket;
  const std::string context =
      "Cannot listen on " + (host.empty() ? "" : host + " ") + "port " + std::to_string(port);
  const std::optional<in_addr> address = ResolveHost(host);
  if (!address) throw SystemError(context, EADDRNOTAVAIL);
  // A restart right after a stop must not fail on connections still in TIME_WAIT.
  SetIntOption(socket.Get(), SOL_SOCKET, SO_REUSEADDR, 1);
  const Ipv4Address local(*address, port);
  if (::bind(socket.Get(), local.Raw(), local.Size()) != 0 ||
      ::listen(socket.Get(), TcpListener::ListenQueue) != 0)
    throw SystemError(context, errno);
  return socket;
}

// The connections whose sessions are running, over every start, so that they can all be
// interrupted. Any thread may call.
class SessionRegistry {
public:
  // Interrupts the connection at once while InterruptAll is in force, so that a session
  // that starts during the ending of all sessions ends too.
  void Add(TcpConnection& connection) {
    std::lock_guard lock(mutex_);
    running_.push_back(&connection);
    if (interrupting_) connection.Interrupt();
  }
  // Must come before the connection is closed: Interrupt never touches a released socket.
  void Remove(TcpConnection& connection) {
    std::lock_guard lock(mutex_);
    running_.erase(std::find(running_.begin(), running_.end(), &connection));
  }
  [[nodiscard]] std::size_t Count() const {
    std::lock_guard lock(mutex_);
    return running_.size();
  }
  void InterruptAll() {
    std::lock_guard lock(mutex_);
    interrupting_ = true;
    for (TcpConnection* connection : running_) connection->Interrupt();
  }
  void StopInterrupting() {
    std::lock_guard lock(mutex_);
    interrupting_ = false;
  }

private:
  mutable std::mutex mutex_;
  std::vector<TcpConnection*> running_;
  bool interrupting_ = false;
};

// One start of the listener: its listening socket, its accept thread and its workers. The
// accept thread runs from construction until Stop; the workers until their last session
// after Stop has returned. Methods other than the threads' own are for the owning thread.
class ListenerRun {
public:
  ListenerRun(UniqueFd listening, UniqueFd wake, const TcpListener::AcceptHandler& onAccept,
              SessionRegistry& sessions)
      : listening_(std::move(listening)),
        wake_(std::move(wake)),
        port_(LocalPortOf(listening_.Get())),
        onAccept_(onAccept),
        sessions_(sessions),
        acceptThread_([this] { AcceptLoop(); }) {}
  ~ListenerRun() {
    if (acceptThread_.joinable()) Stop();
    JoinAll();
  }
  ListenerRun(const ListenerRun&) = delete;
  ListenerRun& operator=(const ListenerRun&) = delete;

  [[nodiscard]] std::uint16_t Port() const { return port_; }
  // Ends the accept thread and closes the listening socket; idle workers end now, busy
  // ones after their session. Does not wait for sessions.
  void Stop();
  // Joins the workers that have ended so far.
  void ReapEnded();
  // Waits for every worker; only after Stop, and the sessions must be ending.
  void JoinAll();
  [[nodiscard]] bool Empty() const {
    std::lock_guard lock(mutex_);
    return workers_.empty();
  }

private:
  enum class WorkerState { Busy, Idle, Ended };
  struct Worker {
    std::thread thread;
    // Handed over by the accept thread and not yet taken up by the worker.
    std::unique_ptr<TcpConnection> connection;
    WorkerState state = WorkerState::Busy;
    std::condition_variable wake;
  };

  void AcceptLoop();
  [[nodiscard]] bool WaitForFreeWorker();
  [[nodiscard]] bool HasFreeWorker() const;
  [[nodiscard]] bool WaitForPending();
  void Rest();
  std::unique_ptr<TcpConnection> Accept();
  void HandOff(std::unique_ptr<TcpConnection> connection);
  void StartWorker(std::unique_ptr<TcpConnection> connection);
  std::list<Worker> TakeEnded();

  void WorkerLoop(Worker& worker);
  std::unique_ptr<TcpConnection> NextConnection(Worker& worker);
  [[nodiscard]] bool Serve(TcpConnection& connection);
  void Leave(Worker& worker);

  UniqueFd listening_;
  // An eventfd, written once by Stop: wakes the accept thread from any wait.
  UniqueFd wake_;
  const std::uint16_t port_;
  const TcpListener::AcceptHandler& onAccept_;
  SessionRegistry& sessions_;

  mutable std::mutex mutex_;
  // Tells the accept thread that a worker may have become free, or that it must end.
  std::condition_variable workerFree_;
  std::list<Worker> workers_;
  bool acceptStopping_ = false;
  bool workersStopping_ = false;
  // Last: it starts running when everything above exists.
  std::thread acceptThread_;
};

void ListenerRun::Stop() {
  {
    std::lock_guard lock(mutex_);
    acceptStopping_ = true;
  }
  workerFree_.notify_all();
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(wake_.Get(), &one, sizeof one);
  acceptThread_.join();
  listening_.Reset();
  // Only now: every connection the accept thread took has reached a worker.
  std::lock_guard lock(mutex_);
  workersStopping_ = true;
  for (Worker& worker : workers_) worker.wake.notify_one();
}

void ListenerRun::ReapEnded() {
  std::list<Worker> ended;
  {
    std::lock_guard lock(mutex_);
    ended = TakeEnded();
  }
  for (Worker& worker : ended) worker.thread.join();
}

void ListenerRun::JoinAll() {
  std::list<Worker> all;
  {
    std::lock_guard lock(mutex_);
    // Splicing keeps the nodes where they are: running workers still use theirs.
    all.splice(all.end(), workers_);
  }
  for (Worker& worker : all) worker.thread.join();
}

void ListenerRun::AcceptLoop() {
  while (WaitForFreeWorker() && WaitForPending()) {
    if (std::unique_ptr<TcpConnection> connection = Accept()) HandOff(std::move(connection));
  }
}

// While all workers are busy nothing is accepted: further connections wait in the
// kernel's listen queue.
bool ListenerRun::WaitForFreeWorker() {
  std::unique_lock lock(mutex_);
  workerFree_.wait(lock, [this] { return acceptStopping_ || HasFreeWorker(); });
  return !acceptStopping_;
}

bool ListenerRun::HasFreeWorker() const {
  std::size_t live = 0;
  for (const Worker& worker : workers_) {
    if (worker.state == WorkerState::Idle) return true;
    if (worker.state == WorkerState::Busy) ++live;
  }
  return live < TcpListener::MaxWorkers;
}

// Waits without a time limit for a pending connection; false once Stop has woken it.
bool ListenerRun::WaitForPending() {
  pollfd waiting[2] = {{listening_.Get(), POLLIN, 0}, {wake_.Get(), POLLIN, 0}};
  // poll fails only on a signal or a passing lack of memory: ask again.
  while (::poll(waiting, 2, -1) < 0) {
  }
  return waiting[1].revents == 0;
}

void ListenerRun::Rest() {
  pollfd waiting{wake_.Get(), POLLIN, 0};
  (void)::poll(&waiting, 1, AcceptRetryMs);
}

std::unique_ptr<TcpConnection> ListenerRun::Accept() {
  Ipv4Address peer;
  socklen_t length = peer.Size();
  UniqueFd socket(::accept4(listening_.Get(), peer.Raw(), &length, SOCK_CLOEXEC));
  if (!socket.Valid()) {
    // Anything else (the peer gave up, a signal) only means there is nothing to take now.
    if (OutOfResources(errno)) Rest();
    return nullptr;
  }
  EnableKeepAlive(socket.Get());
  return std::make_unique<TcpConnection>(std::move(socket), peer.HostText(),
                                         std::to_string(peer.Port()));
}

void ListenerRun::HandOff(std::unique_ptr<TcpConnection> connection) {
  std::list<Worker> ended;
  {
    std::lock_guard lock(mutex_);
    auto idle = std::find_if(workers_.begin(), workers_.end(), [](const Worker& worker) {
      return worker.state == WorkerState::Idle;
    });
    if (idle != workers_.end()) {
      idle->connection = std::move(connection);
      idle->state = WorkerState::Busy;
      idle->wake.notify_one();
    } else {
      // Workers that ended on an error are joined here, so they never pile up.
      ended = TakeEnded();
      StartWorker(std::move(connection));
    }
  }
  for (Worker& worker : ended) worker.thread.join();
}

// With mutex_ held.
void ListenerRun::StartWorker(std::unique_ptr<TcpConnection> connection) {
  Worker& worker = workers_.emplace_back();
  worker.connection = std::move(connection);
  try {
    worker.thread = std::thread([this, &worker] { WorkerLoop(worker); });
  } catch (const std::system_error&) {
    // No thread to be had: the connection is closed unserved, the listener goes on.
    workers_.pop_back();
  }
}

// With mutex_ held.
std::list<ListenerRun::Worker> ListenerRun::TakeEnded() {
  std::list<Worker> ended;
  for (auto it = workers_.begin(); it != workers_.end();) {
    auto next = std::next(it);
    if (it->state == WorkerState::Ended) ended.splice(ended.end(), workers_, it);
    it = next;
  }
  return ended;
}

void ListenerRun::WorkerLoop(Worker& worker) {
  while (std::unique_ptr<TcpConnection> connection = NextConnection(worker)) {
    if (!Serve(*connection)) break;
  }
  Leave(worker);
}

// The next connection handed to this worker; null when the listener has stopped.
std::unique_ptr<TcpConnection> ListenerRun::NextConnection(Worker& worker) {
  std::unique_lock lock(mutex_);
  if (!worker.connection) {
    worker.state = WorkerState::Idle;
    workerFree_.notify_one();
  }
  worker.wake.wait(lock, [&] { return worker.connection || workersStopping_; });
  return std::move(worker.connection);
}

// False when the handler let an error out: that worker ends.
bool ListenerRun::Serve(TcpConnection& connection) {
  sessions_.Add(connection);
  bool returned = true;
  try {
    onAccept_(connection);
  } catch (...) {
    // The session ends silently; its connection is closed like any other.
    returned = false;
  }
  sessions_.Remove(connection);
  connection.Close();
  return returned;
}

void ListenerRun::Leave(Worker& worker) {
  std::lock_guard lock(mutex_);
  worker.state = WorkerState::Ended;
  workerFree_.notify_one();
}

}  // namespace

struct TcpListener::State {
  explicit State(AcceptHandler handler) : onAccept(std::move(handler)) {}

  void Start(const std::string& host, const std::string& portText);
  void Stop();
  void ReapStopped();
  void EndAll();

  // Before the runs: their threads use both.
  const AcceptHandler onAccept;
  SessionRegistry sessions;
  std::unique_ptr<ListenerRun> current;
  // Earlier starts whose workers have not all ended.
  std::vector<std::unique_ptr<ListenerRun>> stopped;
};

void TcpListener::State::Start(const std::string& host, const std::string& portText) {
  const std::uint16_t port = ResolvePort(portText);
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC));
  UniqueFd listening = OpenListeningSocket(host, port);
  // No socket to be had at all: the listener simply stays stopped.
  if (!wake.Valid() || !listening.Valid()) return;
  current =
      std::make_unique<ListenerRun>(std::move(listening), std::move(wake), onAccept, sessions);
}

void TcpListener::State::Stop() {
  current->Stop();
  stopped.push_back(std::move(current));
}

void TcpListener::State::ReapStopped() {
  for (const std::unique_ptr<ListenerRun>& run : stopped) run->ReapEnded();
  std::erase_if(stopped, [](const std::unique_ptr<ListenerRun>& run) { return run->Empty(); });
}

void TcpListener::State::EndAll() {
  if (current) Stop();
  sessions.InterruptAll();
  for (const std::unique_ptr<ListenerRun>& run : stopped) run->JoinAll();
  stopped.clear();
  sessions.StopInterrupting();
}

TcpListener::TcpListener(AcceptHandler onAccept)
    : state_(std::make_unique<State>(std::move(onAccept))) {}

TcpListener::~TcpListener() { EndAllSessions(); }

bool TcpListener::Active() const { return state_->current != nullptr; }

void TcpListener::SetActive(bool active) {
  state_->ReapStopped();
  if (active && !state_->current) state_->Start(LocalHost, LocalPort);
  else if (!active && state_->current) state_->Stop();
}

std::uint16_t TcpListener::BoundPort() const {
  return state_->current ? state_->current->Port() : 0;
}

std::size_t TcpListener::RunningSessions() const { return state_->sessions.Count(); }

void TcpListener::EndAllSessions() { state_->EndAll(); }
