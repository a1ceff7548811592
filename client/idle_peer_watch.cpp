/*
 * Turns a read notifier into a one-shot signal, armed anew by each Watch.
 */
#include "client/idle_peer_watch.h"

#include <utility>

IdlePeerWatch::IdlePeerWatch(std::function<void()> stirred) {
  connect(&notifier_, &QSocketNotifier::activated, this, [this, stirred = std::move(stirred)] {
    // Paused first, so that a Watch called from stirred stays in force.
    Pause();
    stirred();
  });
}

void IdlePeerWatch::Watch(int descriptor) {
  notifier_.setEnabled(false);
  notifier_.setSocket(descriptor);
  notifier_.setEnabled(true);
}

void IdlePeerWatch::Pause() { notifier_.setEnabled(false); }
