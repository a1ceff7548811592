/*
 * Looks up one host name and one service name through the C library and turns an unexpected answer
 * into a sentence that a test can print as its reason to skip. The row helper builds on the host
 * lookup and remembers its outcome.
 */
#include "tests/support/name_databases.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>

std::optional<std::string> WhyLocalhostDoesNotResolve() {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo("localhost", nullptr, &hints, &found) != 0)
    return "localhost does not resolve here: no host table (/etc/hosts)";
  // The cast holds because the hints admit AF_INET results only.
  const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
  // Compared before freeaddrinfo, which releases the address as well.
  const bool loopback = address->sin_addr.s_addr == htonl(INADDR_LOOPBACK);
  freeaddrinfo(found);
  if (!loopback) return "localhost resolves to another address than 127.0.0.1 here";
  return std::nullopt;
}

std::optional<std::string> WhyServiceNamesDoNotResolve() {
  const servent* service = getservbyname("http", "tcp");
  if (service == nullptr || ntohs(service->s_port) != 80)
    return "service names do not resolve here: no services database (/etc/services, "
           "from netbase)";
  return std::nullopt;
}

bool SkipRowWithoutLocalhost(const std::string& row) {
  // Looked up on the first call only; later rows reuse the answer.
  static const std::optional<std::string> why = WhyLocalhostDoesNotResolve();
  if (why) std::printf("row '%s' skipped: %s\n", row.c_str(), why->c_str());
  return why.has_value();
}
