#pragma once
// Announces one service of type dnssd::ServiceType on the local network, over DNS-SD on
// multicast DNS through the system's Avahi daemon, for as long as the object lives; when it
// goes, the daemon withdraws the announcement (its goodbye packets tell every browser).
//
// A name that another service on the network holds is replaced by Avahi's alternative
// ("user on desk-pc #2"), as often as it takes. Without a daemon it waits for one, and a
// daemon that restarts is told again; without a system bus it announces nothing.
//
// Made and destroyed on one thread; the handler runs on Avahi's own thread.
#include <avahi-client/publish.h>

#include <cstdint>
#include <functional>
#include <string>

#include "common/dnssd/avahi_client_thread.h"

class ServiceAnnouncer {
public:
  enum class State {
    Announced,  // under `name`, which may be an alternative of the one asked for
    Waiting,    // for a daemon, or for the daemon to settle
    Failed,     // the daemon refused the announcement
  };
  using StateHandler = std::function<void(State state, const std::string& name)>;

  // With encrypts, the announcement's TXT record says that the Server takes encrypted
  // connections (dnssd::EncryptsEntry); without, the record holds nothing.
  ServiceAnnouncer(std::string name, std::uint16_t port, StateHandler onState,
                   bool encrypts = false);
  ~ServiceAnnouncer();
  ServiceAnnouncer(const ServiceAnnouncer&) = delete;
  ServiceAnnouncer& operator=(const ServiceAnnouncer&) = delete;

private:
  // All of these on Avahi's thread.
  void ClientChanged(AvahiClient* client, AvahiClientState state);
  static void GroupChanged(AvahiEntryGroup* group, AvahiEntryGroupState state, void* self);
  void Register(AvahiClient* client);
  void TakeAlternativeName();
  void Withdraw();

  std::string name_;
  const std::uint16_t port_;
  const bool encrypts_;
  StateHandler onState_;
  AvahiEntryGroup* group_ = nullptr;
  // Last, so that it is made when the rest is ready and stopped before the rest goes.
  AvahiClientThread thread_;
};
