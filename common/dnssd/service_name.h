#pragma once
// What the Server is called on the network, the DNS-SD service type it is found by, and
// where it is announced and looked for.
#include <string>
#include <string_view>

namespace dnssd {

// Avahi's value for "any" interface, and for "any" protocol where a service is announced:
// on every interface, over IPv4 and IPv6 alike.
inline constexpr int AnyInterface = -1;
inline constexpr int AnyProtocol = -1;

inline constexpr char ServiceType[] = "_line-transfer._tcp";

// "user on desk-pc", from the login name and the host name, cut to the 63 bytes a DNS label
// holds (at a character's start, never inside one).
[[nodiscard]] std::string AnnouncedName(std::string_view login, std::string_view host);
// The same for the user this process runs as, on this machine.
[[nodiscard]] std::string AnnouncedName();

}  // namespace dnssd
