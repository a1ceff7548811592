#pragma once
// The workers of one start of the listener: up to MaxWorkers threads, each serving one
// connection at a time. The accept thread hands connections over; a worker between
// sessions waits idle for the next one, and ends once the pool stops.
//
// WaitForFreeWorker and HandOff are for the accept thread; every other method is for the
// owning (window) thread. The handler runs on worker threads, several at once.
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <thread>

#include "common/core/mutex.h"
#include "common/core/tcp_connection.h"
#include "server/core/session_registry.h"

class WorkerPool {
public:
  static constexpr std::size_t MaxWorkers = 10;

  // Runs on a worker thread for each connection; the connection is closed when it returns.
  // An exception it lets out ends that worker, which is then replaced.
  using Handler = std::function<void(TcpConnection&)>;

  // Both must outlive the pool.
  WorkerPool(const Handler& handler, SessionRegistry& sessions);
  // Stops the pool and joins every worker: their sessions must be ending.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // While all workers are busy nothing is to be accepted, so that further connections wait
  // in the kernel's listen queue: waits for a free worker; false once EndHandOffs has run.
  [[nodiscard]] bool WaitForFreeWorker();
  // Gives the connection to an idle worker, or to a new one. Without a thread to be had the
  // connection is closed unserved.
  void HandOff(std::unique_ptr<TcpConnection> connection);

  // Wakes the accept thread out of WaitForFreeWorker for good.
  void EndHandOffs();
  // Once the accept thread has ended: idle workers end now, busy ones after their session.
  // Does not wait.
  void Stop();
  // Joins the workers that have ended so far.
  void ReapEnded();
  // Waits for every worker; only after Stop, and the sessions must be ending.
  void JoinAll();
  // True when every worker has been joined.
  [[nodiscard]] bool Empty() const;

private:
  enum class WorkerState { Busy, Idle, Ended };
  struct Worker {
    explicit Worker(Mutex& poolMutex) : mutex(poolMutex) {}
    // The pool's mutex_, by a name the analysis can follow from a worker; the pool, which
    // holds it as mutex_, says so with AssertHeld.
    Mutex& mutex;
    // Set under the mutex as the worker starts; joined once the worker is out of workers_.
    std::thread thread;
    // Handed over by the accept thread and not yet taken up by the worker.
    std::unique_ptr<TcpConnection> connection GUARDED_BY(mutex);
    WorkerState state GUARDED_BY(mutex) = WorkerState::Busy;
    CondVar wake;
  };

  [[nodiscard]] bool HasFreeWorker() const REQUIRES(mutex_);
  [[nodiscard]] Worker* IdleWorker() REQUIRES(mutex_);
  void StartWorker(std::unique_ptr<TcpConnection> connection) REQUIRES(mutex_);
  std::list<Worker> TakeEnded() REQUIRES(mutex_);

  void WorkerLoop(Worker& worker);
  std::unique_ptr<TcpConnection> NextConnection(Worker& worker);
  [[nodiscard]] bool Serve(TcpConnection& connection);
  void Leave(Worker& worker);

  const Handler& handler_;
  SessionRegistry& sessions_;

  mutable Mutex mutex_;
  // Tells the accept thread that a worker may have become free, or that it must end.
  CondVar workerFree_;
  std::list<Worker> workers_ GUARDED_BY(mutex_);
  bool handOffsEnded_ GUARDED_BY(mutex_) = false;
  bool stopping_ GUARDED_BY(mutex_) = false;
};
