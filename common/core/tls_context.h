#pragma once
// What the encrypted connections of one program share: TLS 1.3 and nothing older, the
// program's own certificate and key, and a certificate asked of every peer but judged by no
// authority. Each side knows the other by the fingerprint of its key, which the caller checks
// once the handshake is done: self-signed certificates, pinned on first use, are the point.
//
// Made once on one thread; from then on any thread may run handshakes with it at once.
#include <openssl/types.h>

#include <memory>

#include "common/core/status.h"

class TlsContext {
public:
  enum class Side { Client, Server };

  // The context for one side with the program's key and its certificate; why not, in
  // OpenSSL's words, when the two do not belong together or OpenSSL cannot be set up.
  [[nodiscard]] static StatusOr<TlsContext> Make(Side side, EVP_PKEY* key, X509* certificate);

  [[nodiscard]] Side GetSide() const { return side_; }
  [[nodiscard]] SSL_CTX* Raw() const { return context_.get(); }

private:
  TlsContext(Side side, std::shared_ptr<SSL_CTX> context)
      : side_(side), context_(std::move(context)) {}

  Side side_;
  std::shared_ptr<SSL_CTX> context_;
};
