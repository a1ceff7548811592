#pragma once
// A Server that a browse found on the local network, resolved to an IPv4 address and a port.
#include <cstdint>
#include <string>

// Which announcement it is: Avahi tells one service apart on each interface it is seen on.
struct ServiceKey {
  int interface = 0;
  std::string name;  // the instance, "user on desk-pc"
  std::string domain;

  bool operator==(const ServiceKey&) const = default;
};

struct FoundServer {
  ServiceKey key;
  std::string host;     // the host name it announced, "desk-pc.local"
  std::string address;  // dotted IPv4
  std::uint16_t port = 0;
  // It says that it takes encrypted connections: a hint for the lock, never trust, which
  // only a pinned key gives.
  bool encrypts = false;

  bool operator==(const FoundServer&) const = default;
};
