/*
 * Keeps the running connections in a list under one mutex, so that interrupting and removing
 * cannot overlap.
 */
#include "server/core/session_registry.h"

#include <algorithm>

void SessionRegistry::Add(TcpConnection& connection) {
  const MutexLock lock(mutex_);
  running_.push_back(&connection);
  // Under the same lock as the insertion: a connection is either in the list InterruptAll walks or
  // sees the flag here.
  if (interrupting_) connection.Interrupt();
}

void SessionRegistry::Remove(TcpConnection& connection) {
  const MutexLock lock(mutex_);
  running_.erase(std::find(running_.begin(), running_.end(), &connection));
}

std::size_t SessionRegistry::Count() const {
  const MutexLock lock(mutex_);
  return running_.size();
}

void SessionRegistry::InterruptAll() {
  const MutexLock lock(mutex_);
  interrupting_ = true;
  for (TcpConnection* connection : running_) connection->Interrupt();
}

void SessionRegistry::StopInterrupting() {
  const MutexLock lock(mutex_);
  interrupting_ = false;
}
