#pragma once
// What a peer's certificate calls its owner: the common name of its subject, in UTF-8 as it
// was made. Only a name to show: anyone may put any name in a certificate, and only the key
// (Fingerprint) tells peers apart. Thread-safe.
#include <openssl/types.h>

#include <string>

// Empty when the certificate is null or gives no common name.
[[nodiscard]] std::string CertificateName(const X509* certificate);
