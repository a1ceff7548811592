#pragma once
// An IPv4 address and port as the socket calls take it, so that no caller fills in a
// sockaddr_in or swaps byte orders by hand. A value type.
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>

class Ipv4Address {
public:
  // 0.0.0.0 and port 0: also the buffer for a call that fills an address in.
  Ipv4Address();
  Ipv4Address(in_addr host, std::uint16_t port);
  // 127.0.0.1 and the port.
  [[nodiscard]] static Ipv4Address Loopback(std::uint16_t port);
  // Every local address (0.0.0.0) and the port.
  [[nodiscard]] static Ipv4Address Any(std::uint16_t port);
  // The address a socket is bound to, or the one its peer has; nullopt when the call fails
  // (errno says why) or the socket is not IPv4.
  [[nodiscard]] static std::optional<Ipv4Address> LocalOf(int fd);
  [[nodiscard]] static std::optional<Ipv4Address> PeerOf(int fd);

  [[nodiscard]] std::uint16_t Port() const { return ntohs(address_.sin_port); }
  // The host in dotted decimal: "127.0.0.1".
  [[nodiscard]] std::string HostText() const;

  // For bind, connect and sendto.
  [[nodiscard]] const sockaddr* Raw() const { return reinterpret_cast<const sockaddr*>(&address_); }
  // For accept, getsockname and getpeername, with a length that starts as Size().
  [[nodiscard]] sockaddr* Raw() { return reinterpret_cast<sockaddr*>(&address_); }
  [[nodiscard]] static constexpr socklen_t Size() { return sizeof(sockaddr_in); }

private:
  sockaddr_in address_{};
};

// The port a socket is bound to locally, or the port of its peer; 0 when it has none.
[[nodiscard]] std::uint16_t LocalPortOf(int fd);
[[nodiscard]] std::uint16_t PeerPortOf(int fd);
