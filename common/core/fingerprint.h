#pragma once
// What a program knows a peer by: the SHA-256 of its public key's SubjectPublicKeyInfo in
// DER, the same whichever certificate carries the key, so a certificate made anew over the
// same key changes nothing for the peers that pinned it.
//
// A value: any thread may use its own copy.
#include <openssl/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/core/status.h"

class Fingerprint {
public:
  static constexpr std::size_t Size = 32;
  using Digest = std::array<std::uint8_t, Size>;
  // What Text() starts with.
  static constexpr std::string_view Prefix = "SHA256:";

  explicit Fingerprint(const Digest& digest) : digest_(digest) {}

  // Of a key, public or private; or of the key in a certificate (a peer's after a handshake).
  // A null pointer, or a key OpenSSL cannot encode, is refused.
  [[nodiscard]] static StatusOr<Fingerprint> OfKey(const EVP_PKEY* key);
  [[nodiscard]] static StatusOr<Fingerprint> OfCertificate(const X509* certificate);
  // Text() back; anything else is refused, a capital hex digit or a blank around it too.
  [[nodiscard]] static StatusOr<Fingerprint> Parse(std::string_view text);

  // The stored form: "SHA256:" and 64 lowercase hex digits.
  [[nodiscard]] std::string Text() const;
  // For two people to compare by eye or aloud: 16 groups of 4 uppercase hex digits with one
  // space between them, on one line of 79 characters ("3F2A 9C01 … 07E5").
  [[nodiscard]] std::string Grouped() const;

  bool operator==(const Fingerprint&) const = default;

private:
  Digest digest_;
};
