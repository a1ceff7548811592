#pragma once
// The server's listening socket with its accept thread, which hands each connection it
// accepts to the WorkerPool of that start: up to ten sessions at once, each on a worker
// thread of its own, and with a greeter, up to sixteen connections greeted beside them.
//
// All methods are for the owning (window) thread. The greeter and the accept handler run on
// worker threads, several at once.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/core/status.h"
#include "common/core/tcp_connection.h"
#include "server/core/worker_pool.h"

class TcpListener {
public:
  static constexpr std::size_t MaxWorkers = WorkerPool::MaxWorkers;
  static constexpr std::size_t MaxGreetings = WorkerPool::MaxGreetings;
  static constexpr int ListenQueue = 5;

  // Runs on a worker thread for each accepted connection; the connection is closed when
  // it returns. An exception it lets out ends that worker, which is then replaced.
  using AcceptHandler = WorkerPool::Handler;
  // Decides before the handler whether a connection is served at all (see WorkerPool).
  using Greeter = WorkerPool::Greeter;

  // Without a greeter every accepted connection is served as soon as a session is free.
  explicit TcpListener(AcceptHandler onAccept, Greeter greeter = {});
  // Stops listening, ends every running session (EndAllSessions) and joins every thread.
  ~TcpListener();
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  [[nodiscard]] bool Listening() const;
  // Binds host (empty: every local IPv4 address) and port (a service name, or an integer
  // whose low 16 bits are the port; empty lets the system pick), listens and starts the
  // accept thread. It stays stopped, and says why, when the port text names no port
  // (refused, in the conversion's words), when no socket or wake descriptor can be made,
  // when binding or listening fails (context "Cannot listen on [<host> ]port <port>") or
  // when the accept thread cannot be made. Nothing happens while it listens already.
  [[nodiscard]] Status Start(const std::string& host, const std::string& port);
  // Stops accepting and returns at once; idle workers end, running sessions go on until they
  // return. A later start gets a new set of workers.
  void Stop();

  // The port actually bound while listening (the system's pick for port 0); 0 otherwise.
  [[nodiscard]] std::uint16_t BoundPort() const;

  // Connections greeted or served now, from this and earlier starts.
  [[nodiscard]] std::size_t RunningSessions() const;
  // Of them, those past their greeting, each in one of the sessions of its start.
  [[nodiscard]] std::size_t ServedSessions() const;

  // Interrupts the connection of every running session and greeting, and waits until all
  // threads of every start have ended. Stops listening first.
  void EndAllSessions();

private:
  struct State;
  std::unique_ptr<State> state_;
};
