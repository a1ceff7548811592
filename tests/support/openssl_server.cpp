/*
 * Runs `openssl s_server` as a child process that serves one TLS connection, and passes on the
 * lines it prints. The constructor writes the key and certificate to files, starts the program and
 * returns only once the port listens, so a client can connect at once.
 */
#include "tests/support/openssl_server.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "tests/support/hang_guard.h"
#include "tests/support/loopback.h"

OpenSslServer::OpenSslServer(const TestCertificate& identity, std::uint16_t port)
    : port_(port != 0 ? port : FreePort()) {
  const std::string folder = files_.Path().string();
  // -naccept 1 ends the program after one connection, -Verify demands a certificate from the
  // client, and -quiet keeps session details out of the output that the tests read.
  program_ = std::make_unique<PipedChild>(
      std::vector<std::string>{
          "openssl", "s_server", "-quiet", "-accept", "127.0.0.1:" + std::to_string(port_), "-key",
          identity.WriteKey(folder, "server"), "-cert", identity.WriteCertificate(folder, "server"),
          "-Verify", "1", "-naccept", "1"},
      std::vector<std::string>{});
  if (!program_->Started()) throw std::runtime_error("openssl s_server did not start");
  const auto giveUp = std::chrono::steady_clock::now() + HangLimit;
  // Looks at the system's table instead of trying to connect, as a trial connection would use up
  // the only one accepted.
  while (!Listening(port_)) {
    if (std::chrono::steady_clock::now() > giveUp)
      throw std::runtime_error("openssl s_server does not listen on " + std::to_string(port_));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

std::optional<std::string> OpenSslServer::ReceivedLine(int timeoutMs) {
  return program_->ReadLine(timeoutMs);
}

std::string OpenSslServer::ReceivedUntilClosed(int timeoutMs) {
  std::string received;
  while (std::optional<std::string> line = program_->ReadLine(timeoutMs)) received += *line + "\n";
  return received;
}

bool Listening(std::uint16_t port) {
  constexpr unsigned Listen = 0x0A;
  // The table prints the address bytes 7F 00 00 01 as one little-endian number. Address 0,
  // accepted below, is a listener on all interfaces.
  constexpr unsigned Loopback = 0x0100007F;
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    unsigned address = 0, localPort = 0, state = 0;
    if (std::sscanf(line.c_str(), " %*d: %8X:%4X %*8X:%*4X %2X", &address, &localPort, &state) ==
            3 &&
        localPort == port && state == Listen && (address == Loopback || address == 0))
      return true;
  }
  return false;
}
