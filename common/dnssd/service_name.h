#pragma once
// What the Server is called on the network, and the DNS-SD service type it is found by.
#include <string>
#include <string_view>

namespace dnssd {

inline constexpr char ServiceType[] = "_line-transfer._tcp";

// "user on desk-pc", from the login name and the host name, cut to the 63 bytes a DNS label
// holds (at a character's start, never inside one).
[[nodiscard]] std::string AnnouncedName(std::string_view login, std::string_view host);
// The same for the user this process runs as, on this machine.
[[nodiscard]] std::string AnnouncedName();

}  // namespace dnssd
