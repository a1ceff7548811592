#pragma once
// What the Server is called on the network, the DNS-SD service type it is found by, what its
// announcement's TXT record says, and where it is announced and looked for.
#include <avahi-common/strlst.h>

#include <string>
#include <string_view>

namespace dnssd {

// Avahi's value for "any" interface, and for "any" protocol where a service is announced:
// on every interface, over IPv4 and IPv6 alike.
inline constexpr int AnyInterface = -1;
inline constexpr int AnyProtocol = -1;

inline constexpr char ServiceType[] = "_line-transfer._tcp";

// The TXT entry of a Server that takes encrypted connections. Any machine on the network can
// announce it: it is a hint for the Client's lock, never trust.
inline constexpr char EncryptsEntry[] = "tls=1";

// Whether the TXT entries say that the Server takes encrypted connections: one entry is
// EncryptsEntry (its key in any case, as DNS-SD keys go) and no other entry has its key. A
// missing entry, another value ("tls=0", "tls", "tls=", "tls=1 ", a NUL inside) or entries
// that disagree mean no. Reads each entry within its own size; null is an empty list.
[[nodiscard]] bool SaysItEncrypts(const AvahiStringList* txt);

// "user on desk-pc", from the login name and the host name, cut to the 63 bytes a DNS label
// holds (at a character's start, never inside one).
[[nodiscard]] std::string AnnouncedName(std::string_view login, std::string_view host);
// The same for the user this process runs as, on this machine.
[[nodiscard]] std::string AnnouncedName();

}  // namespace dnssd
