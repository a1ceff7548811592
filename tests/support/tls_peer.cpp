#include "tests/support/tls_peer.h"

#include <openssl/bio.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <chrono>
#include <stdexcept>

#include "common/core/ipv4_address.h"
#include "tests/support/hang_guard.h"
#include "tests/support/loopback.h"

TlsPeer::TlsPeer(std::uint16_t port, const TestCertificate& identity)
    : connection_(std::make_unique<TcpConnection>()) {
  connection_->SetRemoteHost("127.0.0.1");
  connection_->SetRemotePort(std::to_string(port));
  if (connection_->Connect(HangLimit).outcome != ConnectOutcome::Connected)
    throw std::runtime_error("cannot connect to port " + std::to_string(port));
  StatusOr<TlsContext> context =
      TlsContext::Make(TlsContext::Side::Client, identity.key.get(), identity.certificate.get());
  if (!context.IsOk()) throw std::runtime_error(context.GetStatus().Message());
  const Status shaken =
      connection_->StartTls(context.Value(), TcpConnection::Clock::now() + HangLimit);
  if (!shaken.IsOk()) throw std::runtime_error("handshake: " + shaken.Message());
  name_ = "'127.0.0.1:" + std::to_string(LocalPortOf(connection_->Descriptor())) + "'";
}

bool TlsPeer::Send(std::string_view bytes) {
  return connection_->SendBytes(bytes.data(), bytes.size()).outcome == SendOutcome::Sent;
}

bool TlsPeer::SendRaw(std::string_view bytes) { return WriteAll(connection_->Descriptor(), bytes); }

void TlsPeer::Cut() { ::shutdown(connection_->Descriptor(), SHUT_WR); }

std::string ClientHelloBytes() {
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  if (context == nullptr) throw std::runtime_error("no TLS context for a ClientHello");
  SSL_CTX_set_min_proto_version(context, TLS1_3_VERSION);
  SSL* ssl = SSL_new(context);
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  SSL_set_bio(ssl, in, out);
  (void)SSL_connect(ssl);
  char* data = nullptr;
  const long length = BIO_get_mem_data(out, &data);
  std::string hello(data, std::size_t(length > 0 ? length : 0));
  SSL_free(ssl);
  SSL_CTX_free(context);
  if (hello.empty()) throw std::runtime_error("OpenSSL made no ClientHello");
  return hello;
}
