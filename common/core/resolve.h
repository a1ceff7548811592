#pragma once
// How host and port texts typed by the user become an IPv4 address and a port.
#include <netinet/in.h>

#include <cstdint>
#include <optional>
#include <string_view>

// Empty: 0.0.0.0. Digit-led: a dotted IPv4 address, never looked up as a name. Otherwise
// the first IPv4 address the resolver gives. nullopt when there is no address.
[[nodiscard]] std::optional<in_addr> ResolveHost(std::string_view host);

// A service name known to the system (any protocol), else the low 16 bits of the text as
// a 32-bit integer; empty is 0. Raises ConversionError for any other text.
[[nodiscard]] std::uint16_t ResolvePort(std::string_view port);
