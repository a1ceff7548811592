#pragma once
// One client of the system's Avahi daemon with a thread of its own (an AvahiThreadedPoll) on
// which the client is made and every one of its callbacks runs. Made there, the client's
// D-Bus round trips never hold the thread that owns this object, such as a window's.
//
// The client is made with AVAHI_CLIENT_NO_FAIL: without a daemon it waits for one. When the
// daemon goes, the handler hears of the failure (and frees what it made with that client),
// and a new client waits for the next daemon. Without a system bus there is no client at
// all, and the handler is not called. Nothing here writes to any log or stream.
//
// Made and destroyed on one thread, never on Avahi's own.
#include <avahi-client/client.h>
#include <avahi-common/thread-watch.h>

#include <functional>
#include <memory>

class AvahiClientThread {
public:
  // On Avahi's thread, whenever the client's state changes (running, registering, collision,
  // connecting, failure), also for the first time while the client is being made.
  using StateHandler = std::function<void(AvahiClient* client, AvahiClientState state)>;

  explicit AvahiClientThread(StateHandler onState);
  // Stop(), then the client goes, and with it whatever it had announced or was browsing.
  ~AvahiClientThread();
  AvahiClientThread(const AvahiClientThread&) = delete;
  AvahiClientThread& operator=(const AvahiClientThread&) = delete;

  // Ends Avahi's thread and waits for it; no handler runs afterwards, so the owner may free
  // the objects it made on that thread. Again: nothing.
  void Stop();

private:
  static void Connect(AvahiTimeout* timeout, void* self);
  // Frees the client of a daemon that went, from outside its callbacks, and makes a new one.
  static void Reconnect(AvahiTimeout* timeout, void* self);
  void Soon(AvahiTimeoutCallback work);
  static void StateChanged(AvahiClient* client, AvahiClientState state, void* self);

  StateHandler onState_;
  std::unique_ptr<AvahiThreadedPoll, void (*)(AvahiThreadedPoll*)> poll_;
  AvahiClient* client_ = nullptr;
  bool running_ = false;
};
