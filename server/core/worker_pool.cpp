#include "server/core/worker_pool.h"

#include <iterator>
#include <utility>

#include "common/core/thread_start.h"

WorkerPool::WorkerPool(const Handler& handler, SessionRegistry& sessions)
    : handler_(handler), sessions_(sessions) {}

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

bool WorkerPool::HasFreeWorker() const {
  std::size_t live = 0;
  for (const Worker& worker : workers_) {
    worker.mutex.AssertHeld();
    if (worker.state == WorkerState::Idle) return true;
    if (worker.state == WorkerState::Busy) ++live;
  }
  return live < MaxWorkers;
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
      idle->state = WorkerState::Busy;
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
  Worker& worker = workers_.emplace_back(mutex_);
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

void WorkerPool::WorkerLoop(Worker& worker) {
  while (std::unique_ptr<TcpConnection> connection = NextConnection(worker)) {
    if (!Serve(*connection)) break;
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
  }
  while (!worker.connection && !stopping_) worker.wake.Wait(mutex_);
  return std::move(worker.connection);
}

// False when the handler let an error out: that worker ends.
bool WorkerPool::Serve(TcpConnection& connection) {
  sessions_.Add(connection);
  bool returned = true;
  try {
    handler_(connection);
  } catch (...) {
    // The session ends silently; its connection is closed like any other.
    returned = false;
  }
  sessions_.Remove(connection);
  connection.Close();
  return returned;
}

void WorkerPool::Leave(Worker& worker) {
  const MutexLock lock(mutex_);
  worker.mutex.AssertHeld();
  worker.state = WorkerState::Ended;
  workerFree_.NotifyOne();
}
