#pragma once
// What a Server showed of itself in an encrypted connect's handshake: the fingerprint of its
// key, which the Client pins and compares, and the name its certificate gives, which only
// tells the user whom they are asked about. Thread-safe.
#include <openssl/types.h>

#include <string>

#include "common/core/fingerprint.h"
#include "common/core/status.h"

struct ServerKey {
  Fingerprint key;
  // The certificate's common name, as the Server made it; empty when it gives none.
  std::string name;

  bool operator==(const ServerKey&) const = default;
};

// Of the certificate a handshake showed; why not when there is none or its key cannot be
// read.
[[nodiscard]] StatusOr<ServerKey> ServerKeyOf(const X509* certificate);
