/*
 * Keeps host and port in network byte order inside a sockaddr_in. Both socket queries share one
 * helper, and the port functions turn its empty result into 0.
 */
#include "common/core/ipv4_address.h"

#include <arpa/inet.h>

namespace {

using NameCall = int (*)(int, sockaddr*, socklen_t*);

std::optional<Ipv4Address> AddressBy(NameCall call, int fd) {
  Ipv4Address address;
  socklen_t length = Ipv4Address::Size();
  // The call also succeeds on sockets of other families, such as IPv6, whose longer address would
  // be cut to length, so the family is checked too.
  if (call(fd, address.Raw(), &length) != 0 || address.Raw()->sa_family != AF_INET)
    return std::nullopt;
  return address;
}

}  // namespace

Ipv4Address::Ipv4Address() { address_.sin_family = AF_INET; }

// The host must already be in network byte order; only the port is swapped here.
Ipv4Address::Ipv4Address(in_addr host, std::uint16_t port) : Ipv4Address() {
  address_.sin_port = htons(port);
  address_.sin_addr = host;
}

Ipv4Address Ipv4Address::Loopback(std::uint16_t port) {
  return {in_addr{htonl(INADDR_LOOPBACK)}, port};
}

Ipv4Address Ipv4Address::Any(std::uint16_t port) { return {in_addr{htonl(INADDR_ANY)}, port}; }

std::optional<Ipv4Address> Ipv4Address::LocalOf(int fd) { return AddressBy(::getsockname, fd); }

std::optional<Ipv4Address> Ipv4Address::PeerOf(int fd) { return AddressBy(::getpeername, fd); }

std::string Ipv4Address::HostText() const {
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address_.sin_addr, text, sizeof text);
  return text;
}

std::uint16_t LocalPortOf(int fd) {
  const std::optional<Ipv4Address> address = Ipv4Address::LocalOf(fd);
  return address ? address->Port() : 0;
}

std::uint16_t PeerPortOf(int fd) {
  const std::optional<Ipv4Address> address = Ipv4Address::PeerOf(fd);
  return address ? address->Port() : 0;
}
