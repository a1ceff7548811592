#pragma once
// A sender that encrypts, in the test's own process, for what the other stacks' programs
// cannot be made to do: cut a record short on the wire, or say no more than its hello. The
// connection and TLS are the programs' own (TcpConnection and TlsContext on the client's
// side); the bytes around TLS go straight onto the socket.
//
// One thread uses an object.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/core/tcp_connection.h"
#include "common/core/tls_context.h"
#include "tests/support/test_certificate.h"

class TlsPeer {
public:
  // Connects to 127.0.0.1:port and shakes hands as a client with the identity; throws when
  // either fails. It has sent its last handshake message once this returns: the server may
  // still refuse it.
  TlsPeer(std::uint16_t port, const TestCertificate& identity);

  // '127.0.0.1:port', as the Server's log quotes the peer.
  [[nodiscard]] const std::string& Name() const { return name_; }
  // Every byte through TLS; false when the connection failed.
  [[nodiscard]] bool Send(std::string_view bytes);
  // Straight onto the socket, around TLS.
  [[nodiscard]] bool SendRaw(std::string_view bytes);
  // FIN, with no word of TLS that nothing more comes.
  void Cut();

private:
  std::unique_ptr<TcpConnection> connection_;
  std::string name_;
};

// The first flight of a TLS 1.3 client, its ClientHello record; throws when OpenSSL cannot
// make it.
[[nodiscard]] std::string ClientHelloBytes();
