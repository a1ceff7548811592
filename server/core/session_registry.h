#pragma once
// The connections whose sessions are running, over every start of the listener, so that
// they can all be interrupted. Any thread may call any method.
#include <cstddef>
#include <vector>

#include "common/core/mutex.h"
#include "common/core/tcp_connection.h"

class SessionRegistry {
public:
  // Interrupts the connection at once while InterruptAll is in force, so that a session
  // that starts during the ending of all sessions ends too.
  void Add(TcpConnection& connection);
  // Must come before the connection is closed: Interrupt never touches a released socket.
  void Remove(TcpConnection& connection);
  [[nodiscard]] std::size_t Count() const;
  void InterruptAll();
  void StopInterrupting();

private:
  mutable Mutex mutex_;
  std::vector<TcpConnection*> running_ GUARDED_BY(mutex_);
  bool interrupting_ GUARDED_BY(mutex_) = false;
};
