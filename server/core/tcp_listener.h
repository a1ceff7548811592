#pragma once
// The server's listening socket with its accept thread, which hands each connection it
// accepts to the WorkerPool of that start: up to ten worker threads, each serving one
// accepted connection at a time.
//
// All methods are for the owning (window) thread. The accept handler runs on worker
// threads, several at once.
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
  static constexpr int ListenQueue = 5;

  // Runs on a worker thread for each accepted connection; the connection is closed when
  // it returns. An exception it lets out ends that worker, which is then replaced.
  using AcceptHandler = WorkerPool::Handler;

  explicit TcpListener(AcceptHandler onAccept);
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

  // Sessions running now, from this and earlier starts.
  [[nodiscard]] std::size_t RunningSessions() const;

  // Interrupts every running session's connection and waits until all threads of every
  // start have ended. Stops listening first.
  void EndAllSessions();

private:
  struct State;
  std::unique_ptr<State> state_;
};
