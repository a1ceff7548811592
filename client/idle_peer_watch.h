#pragma once
// The watch on the socket of a connection while no job runs on it: the Server never sends, so
// whatever makes its socket readable (a close, a reset, bytes) is for the window to have
// looked at. Once the socket stirs the watch pauses itself, and tells. Window thread only.
#include <QObject>
#include <QSocketNotifier>

#include <functional>

class IdlePeerWatch : public QObject {
  Q_OBJECT
public:
  explicit IdlePeerWatch(std::function<void()> stirred);

  // The socket stays its connection's; the watch never reads it.
  void Watch(int descriptor);
  // Until the next Watch: a job has the socket to itself.
  void Pause();

private:
  QSocketNotifier notifier_{QSocketNotifier::Read};
};
