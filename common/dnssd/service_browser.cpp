/*
 * Turns Avahi's events into found and lost reports. A running client gets one browser; its
 * new-service event makes a resolver, kept in resolvers_ under the service's key, and the
 * resolver's answers go to onFound_. A loss is reported through Forget, so just for a key with an
 * entry there, even if its resolver never gave an address. The callbacks share this state without
 * a lock because they run on one thread, which the destructor stops before it frees anything.
 */
#include "common/dnssd/service_browser.h"

#include <avahi-common/address.h>

#include <algorithm>

#include "common/dnssd/service_name.h"

ServiceBrowser::ServiceBrowser(FoundHandler onFound, LostHandler onLost)
    : onFound_(std::move(onFound)),
      onLost_(std::move(onLost)),
      thread_(
          [this](AvahiClient* client, AvahiClientState state) { ClientChanged(client, state); }) {}

ServiceBrowser::~ServiceBrowser() {
  // With the thread stopped, the frees below cannot race a callback. They come before thread_ is
  // destroyed, because that frees the client these objects belong to. No loss is reported here.
  thread_.Stop();
  for (auto& [key, resolver] : resolvers_) avahi_service_resolver_free(resolver);
  if (browser_) avahi_service_browser_free(browser_);
}

void ServiceBrowser::ClientChanged(AvahiClient* client, AvahiClientState state) {
  // A client can leave the running state and come back to it, as when the host name is settled
  // again; the browser made the first time is then kept.
  if (state == AVAHI_CLIENT_S_RUNNING && !browser_) {
    browser_ =
        avahi_service_browser_new(client, dnssd::AnyInterface, AVAHI_PROTO_INET, dnssd::ServiceType,
                                  nullptr, AvahiLookupFlags(0), &ServiceBrowser::Browsed, this);
    return;
  }
  if (state == AVAHI_CLIENT_FAILURE || state == AVAHI_CLIENT_CONNECTING) {
    // The resolvers and the browser go while their client still exists: AvahiClientThread frees a
    // disconnected client after this handler returns.
    ForgetAll();
    if (browser_) avahi_service_browser_free(browser_);
    browser_ = nullptr;
  }
}

void ServiceBrowser::Browsed(AvahiServiceBrowser* browser, AvahiIfIndex interface,
                             AvahiProtocol /*protocol*/, AvahiBrowserEvent event, const char* name,
                             const char* /*type*/, const char* domain,
                             AvahiLookupResultFlags /*flags*/, void* self) {
  auto* browsing = static_cast<ServiceBrowser*>(self);
  if (event == AVAHI_BROWSER_NEW)
    browsing->Resolve(avahi_service_browser_get_client(browser),
                      ServiceKey{interface, name, domain});
  else if (event == AVAHI_BROWSER_REMOVE) browsing->Forget(ServiceKey{interface, name, domain});
}

void ServiceBrowser::Resolve(AvahiClient* client, ServiceKey key) {
  if (std::any_of(resolvers_.begin(), resolvers_.end(),
                  [&](const auto& entry) { return entry.first == key; }))
    return;
  AvahiServiceResolver* resolver = avahi_service_resolver_new(
      client, key.interface, AVAHI_PROTO_INET, key.name.c_str(), dnssd::ServiceType,
      key.domain.c_str(), AVAHI_PROTO_INET, AvahiLookupFlags(0), &ServiceBrowser::Resolved, this);
  // A null resolver leaves no entry, so another new-service event for the key tries again.
  if (resolver) resolvers_.emplace_back(std::move(key), resolver);
}

void ServiceBrowser::Resolved(AvahiServiceResolver* /*resolver*/, AvahiIfIndex interface,
                              AvahiProtocol /*protocol*/, AvahiResolverEvent event,
                              const char* name, const char* /*type*/, const char* domain,
                              const char* host, const AvahiAddress* address, uint16_t port,
                              AvahiStringList* txt, AvahiLookupResultFlags /*flags*/, void* self) {
  auto* browsing = static_cast<ServiceBrowser*>(self);
  // A service that did not answer in time is dropped, so that its next announcement is
  // resolved anew.
  if (event == AVAHI_RESOLVER_FAILURE) {
    browsing->Forget(ServiceKey{interface, name, domain});
    return;
  }
  if (!address || address->proto != AVAHI_PROTO_INET) return;
  char dotted[AVAHI_ADDRESS_STR_MAX] = {};
  avahi_address_snprint(dotted, sizeof dotted, address);
  browsing->onFound_(FoundServer{ServiceKey{interface, name, domain}, host ? host : "", dotted,
                                 port, dnssd::SaysItEncrypts(txt)});
}

void ServiceBrowser::Forget(const ServiceKey& key) {
  const auto found = std::find_if(resolvers_.begin(), resolvers_.end(),
                                  [&](const auto& entry) { return entry.first == key; });
  if (found == resolvers_.end()) return;
  avahi_service_resolver_free(found->second);
  resolvers_.erase(found);
  onLost_(key);
}

// Forget reads its key once more after the erase, for onLost_, so it gets a copy; a reference into
// resolvers_ would dangle by then.
void ServiceBrowser::ForgetAll() {
  while (!resolvers_.empty()) Forget(ServiceKey(resolvers_.back().first));
}
