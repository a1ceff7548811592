#include "common/core/tls_context.h"

#include <openssl/ssl.h>

#include <string>

#include "common/core/openssl_error.h"

namespace {

// Any certificate is taken during the handshake: what it proves is checked after it, against
// the pinned fingerprint of its key. A peer without one fails the handshake where it is
// demanded (the Server's side), since then there is no key to know it by.
int TakeAnyCertificate(int, X509_STORE_CTX*) { return 1; }

// What one receive of an encrypted connection may take from the socket, as much as a plain
// connection's read-ahead takes.
constexpr std::size_t ReadAheadBytes = 256 * 1024;

}  // namespace

StatusOr<TlsContext> TlsContext::Make(Side side, EVP_PKEY* key, X509* certificate) {
  std::shared_ptr<SSL_CTX> context(
      SSL_CTX_new(side == Side::Server ? TLS_server_method() : TLS_client_method()), SSL_CTX_free);
  if (!context) return Status::Refused("Cannot set up TLS: " + OpenSslReason("out of memory"));
  SSL_CTX* raw = context.get();
  if (SSL_CTX_set_min_proto_version(raw, TLS1_3_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(raw, TLS1_3_VERSION) != 1 ||
      SSL_CTX_use_certificate(raw, certificate) != 1 || SSL_CTX_use_PrivateKey(raw, key) != 1 ||
      SSL_CTX_check_private_key(raw) != 1)
    return Status::Refused("Cannot set up TLS: " + OpenSslReason("the key does not fit"));
  int verify = SSL_VERIFY_PEER;
  if (side == Side::Server) verify |= SSL_VERIFY_FAIL_IF_NO_PEER_CERT;
  SSL_CTX_set_verify(raw, verify, TakeAnyCertificate);
  // A ticket is bytes from a server that never speaks: a Client would take it for the server
  // breaking the silence of its protocol. Nothing resumes sessions here anyway.
  if (side == Side::Server) SSL_CTX_set_num_tickets(raw, 0);
  SSL_CTX_set_session_cache_mode(raw, SSL_SESS_CACHE_OFF);
  // One receive may bring many records, as one recv brings many blocks on a plain socket.
  SSL_CTX_set_read_ahead(raw, 1);
  SSL_CTX_set_default_read_buffer_len(raw, ReadAheadBytes);
  return TlsContext(side, std::move(context));
}
