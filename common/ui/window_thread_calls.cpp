/*
 * Hands calls to Qt's event queue, deferring even those posted from the receiver's own thread.
 */
#include "common/ui/window_thread_calls.h"

#include <utility>

void WindowThreadCalls::Post(std::function<void()> call) {
  QMetaObject::invokeMethod(&receiver_, std::move(call), Qt::QueuedConnection);
}
