#pragma once
// The workers of one start of the listener, each serving one connection at a time. The
// accept thread hands connections over; a worker between connections waits idle for the
// next one, and ends once the pool stops.
//
// With a greeter, a worker first greets its connection, among up to MaxGreetings at once,
// and only a connection it lets through waits for one of the MaxWorkers sessions, keeping
// its place among the greetings until it has one. So peers that stall before their first
// message (a handshake that never ends, a sender waiting for the user's answer) never keep
// a session from a sender that is ready; they hold greetings only, and once every greeting
// is taken, further connections wait in the kernel's listen queue as they always have.
// Without a greeter a connection is served at once, among up to MaxWorkers.
//
// WaitForFreeWorker and HandOff are for the accept thread; every other method is for the
// owning (window) thread. The greeter and the handler run on worker threads, several at once.
#include <cstddef>
#include <cstdint>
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
  static constexpr std::size_t MaxGreetings = 16;

  // Runs on a worker thread for each connection; the connection is closed when it returns.
  // An exception it lets out ends that worker, which is then replaced.
  using Handler = std::function<void(TcpConnection&)>;
  // Runs on the worker thread before the handler, outside the sessions' count: true when the
  // connection is to be served. It must return once its connection is interrupted (whatever
  // else it waits on, its owner ends before ending the sessions). An exception ends the
  // worker, as the handler's does.
  using Greeter = std::function<bool(TcpConnection&)>;

  // All must outlive the pool; an empty greeter is none.
  WorkerPool(const Handler& handler, const Greeter& greeter, SessionRegistry& sessions);
  // Stops the pool and joins every worker: their sessions must be ending.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // While every greeting (without a greeter: every session) is taken, nothing is to be
  // accepted, so that further connections wait in the kernel's listen queue: waits for a
  // free one; false once EndHandOffs has run.
  [[nodiscard]] bool WaitForFreeWorker();
  // Gives the connection to an idle worker, or to a new one. Without a thread to be had the
  // connection is closed unserved.
  void HandOff(std::unique_ptr<TcpConnection> connection);

  // Wakes the accept thread out of WaitForFreeWorker for good.
  void EndHandOffs();
  // Once the accept thread has ended: idle workers end now, busy ones after their session
  // (a connection still greeted is served if its greeting lets it through). Does not wait.
  void Stop();
  // Joins the workers that have ended so far.
  void ReapEnded();
  // Waits for every worker; only after Stop, and the sessions must be ending.
  void JoinAll();
  // True when every worker has been joined.
  [[nodiscard]] bool Empty() const;
  // Connections past their greeting, in one of the sessions.
  [[nodiscard]] std::size_t Serving() const;

private:
  enum class WorkerState { Greeting, Serving, Idle, Ended };
  struct Worker {
    explicit Worker(Mutex& poolMutex, WorkerState first) : mutex(poolMutex), state(first) {}
    // The pool's mutex_, by a name the analysis can follow from a worker; the pool, which
    // holds it as mutex_, says so with AssertHeld.
    Mutex& mutex;
    // Set under the mutex as the worker starts; joined once the worker is out of workers_.
    std::thread thread;
    // Handed over by the accept thread and not yet taken up by the worker.
    std::unique_ptr<TcpConnection> connection GUARDED_BY(mutex);
    WorkerState state GUARDED_BY(mutex);
    CondVar wake;
  };

  [[nodiscard]] WorkerState FirstState() const;
  [[nodiscard]] std::size_t CountIn(WorkerState state) const REQUIRES(mutex_);
  [[nodiscard]] bool HasFreeWorker() const REQUIRES(mutex_);
  [[nodiscard]] Worker* IdleWorker() REQUIRES(mutex_);
  void StartWorker(std::unique_ptr<TcpConnection> connection) REQUIRES(mutex_);
  std::list<Worker> TakeEnded() REQUIRES(mutex_);

  void WorkerLoop(Worker& worker);
  std::unique_ptr<TcpConnection> NextConnection(Worker& worker);
  [[nodiscard]] bool Serve(Worker& worker, TcpConnection& connection);
  [[nodiscard]] bool Greeted(TcpConnection& connection);
  // Waits, in the order the greetings ended, until a session is free, and takes it.
  void TakeSession(Worker& worker);
  void Leave(Worker& worker);

  const Handler& handler_;
  const Greeter& greeter_;
  SessionRegistry& sessions_;

  mutable Mutex mutex_;
  // Tells the accept thread that a worker may have become free, or that it must end.
  CondVar workerFree_;
  // Tells the greeted that a session may have become free.
  CondVar sessionFree_;
  std::list<Worker> workers_ GUARDED_BY(mutex_);
  // The greeted take a session in the order of their tickets, first come first.
  std::uint64_t ticketsGiven_ GUARDED_BY(mutex_) = 0;
  std::uint64_t ticketsServed_ GUARDED_BY(mutex_) = 0;
  bool handOffsEnded_ GUARDED_BY(mutex_) = false;
  bool stopping_ GUARDED_BY(mutex_) = false;
};
