#pragma once
// Keys and self-signed certificates made in memory for the tests of encrypted connections,
// and written out for the other TLS stacks that play peers (openssl, socat, gnutls-cli).
#include <openssl/types.h>

#include <memory>
#include <string>

struct TestCertificate {
  struct FreeKey {
    void operator()(EVP_PKEY* key) const;
  };
  struct FreeCertificate {
    void operator()(X509* certificate) const;
  };
  std::unique_ptr<EVP_PKEY, FreeKey> key;
  std::unique_ptr<X509, FreeCertificate> certificate;

  // Writes the key and the certificate as PEM into folder, named <stem>.key and <stem>.crt;
  // throws when it cannot. The key's path, and the certificate's beside it.
  [[nodiscard]] std::string WriteKey(const std::string& folder, const std::string& stem) const;
  [[nodiscard]] std::string WriteCertificate(const std::string& folder,
                                             const std::string& stem) const;
};

// A new Ed25519 key and a certificate over it whose subject's common name is `name`; throws
// when OpenSSL cannot make them.
[[nodiscard]] TestCertificate MakeTestCertificate(const std::string& name);
