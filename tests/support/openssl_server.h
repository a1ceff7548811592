#pragma once
// `openssl s_server` playing a Server for the Client's encrypted connects: TLS 1.3 on
// 127.0.0.1 with the certificate it is given, demanding the client's certificate (and taking
// any), for one connection. Its standard output is what the client sent, byte for byte.
// Another stack than ours, so that the Client is held against more than itself.
//
// One thread uses an object. The program ends with it.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "tests/support/piped_child.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_certificate.h"

class OpenSslServer {
public:
  // On `port` (a free one when 0); returns once it listens, throws when it does not within
  // HangLimit.
  explicit OpenSslServer(const TestCertificate& identity, std::uint16_t port = 0);

  [[nodiscard]] std::uint16_t Port() const { return port_; }
  [[nodiscard]] std::string PortText() const { return std::to_string(port_); }
  // The next line the client sent, with its "\r" and without its "\n"; nullopt when none
  // came within timeoutMs or the connection ended first.
  [[nodiscard]] std::optional<std::string> ReceivedLine(int timeoutMs = 5000);
  // Every whole line the client sent from here until it closed, each with its "\n": waits
  // for the program to end. Any message starts with a whole line, so nothing sent is "".
  [[nodiscard]] std::string ReceivedUntilClosed(int timeoutMs = 5000);

private:
  TempDir files_;
  std::uint16_t port_;
  std::unique_ptr<PipedChild> program_;
};

// Whether something listens on 127.0.0.1:port, as the system's table shows it.
[[nodiscard]] bool Listening(std::uint16_t port);
