#pragma once
// Calls that run on the thread that made the object, a window's, each after whatever was
// posted there before it: the deliveries of a report's log lines, posted first, come first.
// Calls still waiting when the object goes are dropped with it. Post from any thread.
#include <QObject>

#include <functional>

class WindowThreadCalls {
public:
  void Post(std::function<void()> call);

private:
  QObject receiver_;
};
