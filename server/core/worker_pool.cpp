#include "server/core/worker_pool.h"

#include <algorithm>
#include <iterator>
#include <system_error>
#include <utility>

WorkerPool::WorkerPool(const Handler& handler, SessionRegistry& sessions)
    : handler_(handler), sessions_(sessions) {}

WorkerPool::~WorkerPool() {
  EndHandOffs();
  Stop();
  JoinAll();
}

bool WorkerPool::WaitForFreeWorker() {
  std::unique_lock lock(mutex_);
  workerFree_.wait(lock, [this] { return handOffsEnded_ || HasFreeWorker(); });
  return !handOffsEnded_;
}

// With mutex_ held.
bool WorkerPool::HasFreeWorker() const {
  std::size_t live = 0;
  for (const Worker& worker : workers_) {
    if (worker.state == WorkerState::Idle) return true;
    if (worker.state == WorkerState::Busy) ++live;
  }
  return live < MaxWorkers;
}

void WorkerPool::HandOff(std::unique_ptr<TcpConnection> connection) {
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
void WorkerPool::StartWorker(std::unique_ptr<TcpConnection> connection) {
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
std::list<WorkerPool::Worker> WorkerPool::TakeEnded() {
  std::list<Worker> ended;
  for (auto it = workers_.begin(); it != workers_.end();) {
    auto next = std::next(it);
    if (it->state == WorkerState::Ended) ended.splice(ended.end(), workers_, it);
    it = next;
  }
  return ended;
}

void WorkerPool::EndHandOffs() {
  {
    std::lock_guard lock(mutex_);
    handOffsEnded_ = true;
  }
  workerFree_.notify_all();
}

void WorkerPool::Stop() {
  std::lock_guard lock(mutex_);
  stopping_ = true;
  for (Worker& worker : workers_) worker.wake.notify_one();
}

void WorkerPool::ReapEnded() {
  std::list<Worker> ended;
  {
    std::lock_guard lock(mutex_);
    ended = TakeEnded();
  }
  for (Worker& worker : ended) worker.thread.join();
}

void WorkerPool::JoinAll() {
  std::list<Worker> all;
  {
    std::lock_guard lock(mutex_);
    // Splicing keeps the nodes where they are: running workers still use theirs.
    all.splice(all.end(), workers_);
  }
  for (Worker& worker : all) worker.thread.join();
}

bool WorkerPool::Empty() const {
  std::lock_guard lock(mutex_);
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
  std::unique_lock lock(mutex_);
  if (!worker.connection) {
    worker.state = WorkerState::Idle;
    workerFree_.notify_one();
  }
  worker.wake.wait(lock, [&] { return worker.connection || stopping_; });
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
  std::lock_guard lock(mutex_);
  worker.state = WorkerState::Ended;
  workerFree_.notify_one();
}
