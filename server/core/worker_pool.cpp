#include "server/core/worker_pool.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "common/core/thread_start.h"

WorkerPool::WorkerPool(const Handler& handler, const Greeter& greeter, SessionRegistry& sessions)
    : handler_(handler), greeter_(greeter), sessions_(sessions) {}

WorkerPool::~WorkerPool() {
  EndHandOffs();
  Stop();
  JoinAll();
}

bool WorkerPool::WaitForFreeWorker() {
  MutexLock lock(mutex_);
  while (!handOffsEnded_ && !HasFreeWorker()) workerFree_.Wait(mutex_);
  return !handOffsEnded_;
}

WorkerPool::WorkerState WorkerPool::FirstState() const {
  return greeter_ ? WorkerState::Greeting : WorkerState::Serving;
}

std::size_t WorkerPool::CountIn(WorkerState state) const {
  return std::size_t(std::count_if(workers_.begin(), workers_.end(), [&](const Worker& worker) {
    worker.mutex.AssertHeld();
    return worker.state == state;
  }));
}

// An idle worker is reused and a new one started only under these bounds, so that no more
// than MaxGreetings + MaxWorkers threads ever run.
bool WorkerPool::HasFreeWorker() const {
  return greeter_ ? CountIn(WorkerState::Greeting) < MaxGreetings
                  : CountIn(WorkerState::Serving) < MaxWorkers;
}

WorkerPool::Worker* WorkerPool::IdleWorker() {
  for (Worker& worker : workers_) {
    worker.mutex.AssertHeld();
    if (worker.state == WorkerState::Idle) return &worker;
  }
  return nullptr;
}

void WorkerPool::HandOff(std::unique_ptr<TcpConnection> connection) {
  std::list<Worker> ended;
  {
    const MutexLock lock(mutex_);
    if (Worker* idle = IdleWorker()) {
      idle->mutex.AssertHeld();
      idle->connection = std::move(connection);
      idle->state = FirstState();
      idle->wake.NotifyOne();
    } else {
      // Workers that ended on an error are joined here, so they never pile up.
      ended = TakeEnded();
      StartWorker(std::move(connection));
    }
  }
  for (Worker& worker : ended) worker.thread.join();
}

// The new thread waits for mutex_ before it looks at its worker.
void WorkerPool::StartWorker(std::unique_ptr<TcpConnection> connection) {
  Worker& worker = workers_.emplace_back(mutex_, FirstState());
  worker.mutex.AssertHeld();
  worker.connection = std::move(connection);
  StatusOr<std::thread> started = StartThread([this, &worker] { WorkerLoop(worker); });
  if (!started.IsOk()) {
    // No thread to be had: the connection is closed unserved, the listener goes on.
    workers_.pop_back();
    return;
  }
  worker.thread = std::move(started.Value());
}

std::list<WorkerPool::Worker> WorkerPool::TakeEnded() {
  std::list<Worker> ended;
  for (auto it = workers_.begin(); it != workers_.end();) {
    auto next = std::next(it);
    it->mutex.AssertHeld();
    if (it->state == WorkerState::Ended) ended.splice(ended.end(), workers_, it);
    it = next;
  }
  return ended;
}

void WorkerPool::EndHandOffs() {
  {
    const MutexLock lock(mutex_);
    handOffsEnded_ = true;
  }
  workerFree_.NotifyAll();
}

void WorkerPool::Stop() {
  const MutexLock lock(mutex_);
  stopping_ = true;
  for (Worker& worker : workers_) worker.wake.NotifyOne();
}

void WorkerPool::ReapEnded() {
  std::list<Worker> ended;
  {
    const MutexLock lock(mutex_);
    ended = TakeEnded();
  }
  for (Worker& worker : ended) worker.thread.join();
}

void WorkerPool::JoinAll() {
  std::list<Worker> all;
  {
    const MutexLock lock(mutex_);
    // Splicing keeps the nodes where they are: running workers still use theirs.
    all.splice(all.end(), workers_);
  }
  for (Worker& worker : all) worker.thread.join();
}

bool WorkerPool::Empty() const {
  const MutexLock lock(mutex_);
  return workers_.empty();
}

std::size_t WorkerPool::Serving() const {
  const MutexLock lock(mutex_);
  return CountIn(WorkerState::Serving);
}

void WorkerPool::WorkerLoop(Worker& worker) {
  while (std::unique_ptr<TcpConnection> connection = NextConnection(worker)) {
    if (!Serve(worker, *connection)) break;
  }
  Leave(worker);
}

// The next connection handed to this worker; null when the pool has stopped.
std::unique_ptr<TcpConnection> WorkerPool::NextConnection(Worker& worker) {
  MutexLock lock(mutex_);
  worker.mutex.AssertHeld();
  if (!worker.connection) {
    worker.state = WorkerState::Idle;
    workerFree_.NotifyOne();
    sessionFree_.NotifyAll();
  }
  while (!worker.connection && !stopping_) worker.wake.Wait(mutex_);
  return std::move(worker.connection);
}

// False when the greeter or the handler let an error out: that worker ends. The connection
// is in the registry from its greeting on, so that ending every session ends greetings too.
bool WorkerPool::Serve(Worker& worker, TcpConnection& connection) {
  sessions_.Add(connection);
  bool returned = true;
  try {
    if (Greeted(connection)) {
      TakeSession(worker);
      handler_(connection);
    }
  } catch (...) {
    // The session ends silently; its connection is closed like any other.
    returned = false;
  }
  sessions_.Remove(connection);
  connection.Close();
  return returned;
}

bool WorkerPool::Greeted(TcpConnection& connection) { return !greeter_ || greeter_(connection); }

void WorkerPool::TakeSession(Worker& worker) {
  MutexLock lock(mutex_);
  worker.mutex.AssertHeld();
  if (worker.state == WorkerState::Serving) return;
  const std::uint64_t ticket = ticketsGiven_++;
  while (ticket != ticketsServed_ || CountIn(WorkerState::Serving) >= MaxWorkers)
    sessionFree_.Wait(mutex_);
  ++ticketsServed_;
  worker.state = WorkerState::Serving;
  // Its greeting is free for the accept thread, and the next in line may find a session.
  workerFree_.NotifyOne();
  sessionFree_.NotifyAll();
}

void WorkerPool::Leave(Worker& worker) {
  const MutexLock lock(mutex_);
  worker.mutex.AssertHeld();
  worker.state = WorkerState::Ended;
  workerFree_.NotifyOne();
  sessionFree_.NotifyAll();
}
