#include "common/dnssd/service_announcer.h"

#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>

#include <utility>

#include "common/dnssd/service_name.h"

ServiceAnnouncer::ServiceAnnouncer(std::string name, std::uint16_t port, StateHandler onState,
                                   bool encrypts)
    : name_(std::move(name)),
      port_(port),
      encrypts_(encrypts),
      onState_(std::move(onState)),
      thread_(
          [this](AvahiClient* client, AvahiClientState state) { ClientChanged(client, state); }) {}

ServiceAnnouncer::~ServiceAnnouncer() {
  thread_.Stop();
  Withdraw();
}

void ServiceAnnouncer::ClientChanged(AvahiClient* client, AvahiClientState state) {
  switch (state) {
    case AVAHI_CLIENT_S_RUNNING:
      Register(client);
      return;
    // The host's own name is being settled; the services follow once it is.
    case AVAHI_CLIENT_S_COLLISION:
    case AVAHI_CLIENT_S_REGISTERING:
      if (group_) avahi_entry_group_reset(group_);
      onState_(State::Waiting, name_);
      return;
    // The daemon went (or never came): the group went with it, and NO_FAIL waits for the next.
    case AVAHI_CLIENT_FAILURE:
    case AVAHI_CLIENT_CONNECTING:
      Withdraw();
      onState_(State::Waiting, name_);
      return;
  }
}

void ServiceAnnouncer::Register(AvahiClient* client) {
  if (!group_) group_ = avahi_entry_group_new(client, &ServiceAnnouncer::GroupChanged, this);
  if (!group_) return onState_(State::Failed, name_);
  if (!avahi_entry_group_is_empty(group_)) return;
  for (;;) {
    const int added = avahi_entry_group_add_service(
        group_, dnssd::AnyInterface, dnssd::AnyProtocol, AvahiPublishFlags(0), name_.c_str(),
        dnssd::ServiceType, nullptr, nullptr, port_, encrypts_ ? dnssd::EncryptsEntry : nullptr,
        nullptr);
    // A service of this daemon's own holds the name already: a second Server on this machine.
    if (added == AVAHI_ERR_COLLISION) {
      TakeAlternativeName();
      continue;
    }
    if (added < 0 || avahi_entry_group_commit(group_) < 0) return onState_(State::Failed, name_);
    return;
  }
}

void ServiceAnnouncer::GroupChanged(AvahiEntryGroup* group, AvahiEntryGroupState state,
                                    void* self) {
  auto* announcer = static_cast<ServiceAnnouncer*>(self);
  switch (state) {
    case AVAHI_ENTRY_GROUP_ESTABLISHED:
      announcer->onState_(State::Announced, announcer->name_);
      return;
    // Another machine answered for the name while it was probed: the way Avahi intends is the
    // next alternative, announced anew.
    case AVAHI_ENTRY_GROUP_COLLISION:
      announcer->TakeAlternativeName();
      avahi_entry_group_reset(group);
      announcer->Register(avahi_entry_group_get_client(group));
      return;
    case AVAHI_ENTRY_GROUP_FAILURE:
      announcer->onState_(State::Failed, announcer->name_);
      return;
    case AVAHI_ENTRY_GROUP_UNCOMMITED:
    case AVAHI_ENTRY_GROUP_REGISTERING:
      return;
  }
}

void ServiceAnnouncer::TakeAlternativeName() {
  char* alternative = avahi_alternative_service_name(name_.c_str());
  if (!alternative) return;
  name_ = alternative;
  avahi_free(alternative);
}

void ServiceAnnouncer::Withdraw() {
  if (group_) avahi_entry_group_free(group_);
  group_ = nullptr;
}
