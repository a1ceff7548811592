/*
 * Turns host and port texts into binary values through the C library's blocking lookups. Both
 * public functions settle the empty text first and keep one holding a NUL from those lookups. A
 * port text that names no service is then parsed as a number; a host text gets no second try.
 */
#include "resolve.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "text.h"

namespace {

// The C interfaces stop at a NUL byte, so a text holding one would be taken for its first
// part; such a text is no name and no address.
bool HoldsNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

std::optional<in_addr> FirstAddressOf(const std::string& name) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || found == nullptr)
    return std::nullopt;
  // The list is freed on return, after the address has been copied out of it.
  const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(found, &::freeaddrinfo);
  return reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
}

std::optional<std::uint16_t> ServicePort(const std::string& name) {
  std::vector<char> scratch(1024);
  for (;;) {
    servent entry{};
    servent* found = nullptr;
    const int error =
        ::getservbyname_r(name.c_str(), nullptr, &entry, scratch.data(), scratch.size(), &found);
    // ERANGE means scratch was too small for the entry: it doubles from 1024 bytes, and at 1 MiB
    // the lookup ends in nullopt.
    if (error == ERANGE && scratch.size() < 1024 * 1024) {
      scratch.resize(scratch.size() * 2);
      continue;
    }
    if (error != 0 || found == nullptr) return std::nullopt;
    return ntohs(static_cast<std::uint16_t>(found->s_port));
  }
}

}  // namespace

std::optional<in_addr> ResolveHost(std::string_view host) {
  if (host.empty()) return in_addr{htonl(INADDR_ANY)};
  if (HoldsNul(host)) return std::nullopt;
  const std::string text(host);
  if (text.front() >= '0' && text.front() <= '9') {
    in_addr address{};
    if (::inet_pton(AF_INET, text.c_str(), &address) != 1) return std::nullopt;
    return address;
  }
  return FirstAddressOf(text);
}

std::uint16_t ResolvePort(std::string_view port) {
  if (port.empty()) return 0;
  if (!HoldsNul(port))
    if (const std::optional<std::uint16_t> service = ServicePort(std::string(port)))
      return *service;
  // The mask wraps what does not fit a port: 65616 becomes 80, and -1 becomes 65535.
  return static_cast<std::uint16_t>(static_cast<std::uint32_t>(StrToInt(port)) & 0xFFFFu);
}
