#include "common/dnssd/avahi_client_thread.h"

#include <avahi-common/timeval.h>

#include <utility>

AvahiClientThread::AvahiClientThread(StateHandler onState)
    : onState_(std::move(onState)), poll_(avahi_threaded_poll_new(), avahi_threaded_poll_free) {
  if (!poll_) return;
  const AvahiPoll* api = avahi_threaded_poll_get(poll_.get());
  timeval now{};
  // Before the thread starts, so no lock is needed; it runs first thing on that thread.
  api->timeout_new(api, avahi_elapse_time(&now, 0, 0), &AvahiClientThread::Connect, this);
  running_ = avahi_threaded_poll_start(poll_.get()) == 0;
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

void AvahiClientThread::StateChanged(AvahiClient* client, AvahiClientState state, void* self) {
  static_cast<AvahiClientThread*>(self)->onState_(client, state);
}
