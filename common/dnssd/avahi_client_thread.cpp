#include "common/dnssd/avahi_client_thread.h"

#include <avahi-common/error.h>
#include <avahi-common/timeval.h>

#include <utility>

AvahiClientThread::AvahiClientThread(StateHandler onState)
    : onState_(std::move(onState)), poll_(avahi_threaded_poll_new(), avahi_threaded_poll_free) {
  if (!poll_) return;
  // Before the thread starts, so no lock is needed; it runs first thing on that thread.
  Soon(&AvahiClientThread::Connect);
  running_ = avahi_threaded_poll_start(poll_.get()) == 0;
}

// On Avahi's thread, or before it runs.
void AvahiClientThread::Soon(AvahiTimeoutCallback work) {
  const AvahiPoll* api = avahi_threaded_poll_get(poll_.get());
  timeval now{};
  api->timeout_new(api, avahi_elapse_time(&now, 0, 0), work, this);
}

AvahiClientThread::~AvahiClientThread() {
  Stop();
  if (client_) avahi_client_free(client_);
}

void AvahiClientThread::Stop() {
  if (!std::exchange(running_, false)) return;
  avahi_threaded_poll_stop(poll_.get());
}

void AvahiClientThread::Connect(AvahiTimeout* timeout, void* self) {
  auto* thread = static_cast<AvahiClientThread*>(self);
  const AvahiPoll* api = avahi_threaded_poll_get(thread->poll_.get());
  api->timeout_free(timeout);
  int error = 0;
  // Without a system bus this fails, and the program goes on without DNS-SD, silently.
  thread->client_ =
      avahi_client_new(api, AVAHI_CLIENT_NO_FAIL, &AvahiClientThread::StateChanged, thread, &error);
}

void AvahiClientThread::Reconnect(AvahiTimeout* timeout, void* self) {
  auto* thread = static_cast<AvahiClientThread*>(self);
  avahi_client_free(std::exchange(thread->client_, nullptr));
  Connect(timeout, self);
}

void AvahiClientThread::StateChanged(AvahiClient* client, AvahiClientState state, void* self) {
  auto* thread = static_cast<AvahiClientThread*>(self);
  thread->onState_(client, state);
  // NO_FAIL waits for a daemon that is not there yet, but a client whose daemon went stays
  // failed. Only the installed client: one that fails while it is being made (no bus) would
  // fail again at once.
  if (state == AVAHI_CLIENT_FAILURE && client == thread->client_ &&
      avahi_client_errno(client) == AVAHI_ERR_DISCONNECTED)
    thread->Soon(&AvahiClientThread::Reconnect);
}
