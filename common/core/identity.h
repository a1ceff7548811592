#pragma once
// A program's own identity in TLS: its key pair and a self-signed certificate over it, kept
// in the settings folder as <role>.key (PKCS#8 PEM, its owner's alone) and <role>.crt.
//
// Peers know the program by the key's Fingerprint, so the key is made once and never
// replaced: a key file that cannot be used is an error that names it, and it stays as it
// is. The certificate only carries the key, so one that is missing, cannot be read, is over
// another key or is not valid now is made anew from the key, and peers see no change; it is
// written in place of whatever had its name, since any certificate over the key serves.
//
// Immutable once made: any thread may use it, and hand its key and certificate to
// SSL_CTX_use_PrivateKey and SSL_CTX_use_certificate, which take references of their own.
#include <openssl/types.h>

#include <string_view>

#include "common/core/config_folder.h"
#include "common/core/fingerprint.h"
#include "common/core/openssl_ptr.h"
#include "common/core/status.h"

class Identity {
public:
  // role names the program and its files: "client" for client.key and client.crt.
  // commonName is the subject of a certificate made now (the host name and the role, say):
  // UTF-8, not empty, cut to the 64 characters a certificate's name may hold. An Ed25519 key
  // is made where there is none; of two programs that make one at once, the first to put its
  // file in place wins, and the other loads that key.
  [[nodiscard]] static StatusOr<Identity> LoadOrCreate(const ConfigFolder& folder,
                                                       std::string_view role,
                                                       std::string_view commonName);

  [[nodiscard]] EVP_PKEY* Key() const { return key_.get(); }
  [[nodiscard]] X509* Certificate() const { return certificate_.get(); }
  [[nodiscard]] const Fingerprint& GetFingerprint() const { return fingerprint_; }

private:
  Identity(EvpPkeyPtr key, X509Ptr certificate, const Fingerprint& fingerprint);

  EvpPkeyPtr key_;
  X509Ptr certificate_;
  Fingerprint fingerprint_;
};
