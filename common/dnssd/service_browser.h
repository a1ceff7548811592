#pragma once
// Browses the local network for services of type dnssd::ServiceType, over DNS-SD on multicast
// DNS through the system's Avahi daemon, for as long as the object lives, and resolves each to
// an IPv4 address and port (the connection layer takes IPv4, and a ".local" name would need
// nss-mdns) and to whether its TXT record says that it encrypts, which any machine may claim.
// A service found again (a changed port, say) is reported found again; one that is
// withdrawn, or all of them when the daemon goes, lost. Without a daemon it waits for one;
// without a system bus it finds nothing. Either way it says nothing.
//
// Made and destroyed on one thread; the handlers run on Avahi's own thread.
#include <avahi-client/lookup.h>

#include <functional>
#include <utility>
#include <vector>

#include "common/dnssd/avahi_client_thread.h"
#include "common/dnssd/found_server.h"

class ServiceBrowser {
public:
  using FoundHandler = std::function<void(const FoundServer& server)>;
  using LostHandler = std::function<void(const ServiceKey& key)>;

  ServiceBrowser(FoundHandler onFound, LostHandler onLost);
  ~ServiceBrowser();
  ServiceBrowser(const ServiceBrowser&) = delete;
  ServiceBrowser& operator=(const ServiceBrowser&) = delete;

private:
  // All of these on Avahi's thread.
  void ClientChanged(AvahiClient* client, AvahiClientState state);
  static void Browsed(AvahiServiceBrowser* browser, AvahiIfIndex interface, AvahiProtocol protocol,
                      AvahiBrowserEvent event, const char* name, const char* type,
                      const char* domain, AvahiLookupResultFlags flags, void* self);
  static void Resolved(AvahiServiceResolver* resolver, AvahiIfIndex interface,
                       AvahiProtocol protocol, AvahiResolverEvent event, const char* name,
                       const char* type, const char* domain, const char* host,
                       const AvahiAddress* address, uint16_t port, AvahiStringList* txt,
                       AvahiLookupResultFlags flags, void* self);
  void Resolve(AvahiClient* client, ServiceKey key);
  // Frees the resolver of the key (also from within its own callback) and tells that it is
  // lost; nothing when there is none.
  void Forget(const ServiceKey& key);
  void ForgetAll();

  FoundHandler onFound_;
  LostHandler onLost_;
  AvahiServiceBrowser* browser_ = nullptr;
  // One resolver for each service seen, kept while the service is, so that it reports changes.
  std::vector<std::pair<ServiceKey, AvahiServiceResolver*>> resolvers_;
  // Last, so that it is made when the rest is ready and stopped before the rest goes.
  AvahiClientThread thread_;
};
