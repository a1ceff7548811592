/*
 * Computes, prints and parses key fingerprints. A certificate is reduced to its public key, and
 * the key is encoded and hashed into the digest. Text() and Grouped() render that digest through
 * one hex routine, and Parse() accepts just the form that Text() produces.
 */
#include "common/core/fingerprint.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <vector>

#include "common/core/openssl_error.h"

namespace {

constexpr std::string_view LowerDigits = "0123456789abcdef";
constexpr std::string_view UpperDigits = "0123456789ABCDEF";

std::string Hex(const Fingerprint::Digest& digest, std::string_view digits, std::size_t groupSize) {
  std::string text;
  for (std::size_t i = 0; i < digest.size(); ++i) {
    // groupSize counts bytes, not digits: 2 puts a space after every four digits, and 0 puts none.
    if (groupSize != 0 && i != 0 && i % groupSize == 0) text += ' ';
    text += digits[digest[i] >> 4];
    text += digits[digest[i] & 0xf];
  }
  return text;
}

}  // namespace

StatusOr<Fingerprint> Fingerprint::OfKey(const EVP_PKEY* key) {
  if (key == nullptr) return Status::Refused("There is no key to take a fingerprint of");
  // With a null output i2d_PUBKEY only reports the encoded length, which sizes the buffer for the
  // second call.
  const int size = i2d_PUBKEY(key, nullptr);
  if (size <= 0) return Status::Refused("Cannot encode the public key: " + OpenSslErrorText());
  std::vector<unsigned char> encoded(std::size_t(size), 0);
  // i2d_PUBKEY moves the pointer it is given past the bytes written, so a separate one is passed
  // and encoded still marks the start.
  unsigned char* next = encoded.data();
  Digest digest{};
  if (i2d_PUBKEY(key, &next) != size || EVP_Digest(encoded.data(), encoded.size(), digest.data(),
                                                   nullptr, EVP_sha256(), nullptr) != 1)
    return Status::Refused("Cannot take the key's fingerprint: " + OpenSslErrorText());
  return Fingerprint(digest);
}

StatusOr<Fingerprint> Fingerprint::OfCertificate(const X509* certificate) {
  if (certificate == nullptr) return Status::Refused("There is no certificate");
  return OfKey(X509_get0_pubkey(certificate));
}

StatusOr<Fingerprint> Fingerprint::Parse(std::string_view text) {
  const Status refused = Status::Refused(
      "Not a key fingerprint: it is SHA256: followed by 64 lowercase hexadecimal digits");
  // The exact length, 7 + 64 = 71, is checked first, so the indexing below stays within the text.
  if (text.size() != Prefix.size() + 2 * Size || !text.starts_with(Prefix)) return refused;
  Digest digest{};
  for (std::size_t i = 0; i < Size; ++i) {
    // A digit's position in LowerDigits is its value: "3f" gives 3 and 15, hence 3 << 4 | 15 = 63.
    const std::size_t high = LowerDigits.find(text[Prefix.size() + 2 * i]);
    const std::size_t low = LowerDigits.find(text[Prefix.size() + 2 * i + 1]);
    if (high == std::string_view::npos || low == std::string_view::npos) return refused;
    digest[i] = std::uint8_t(high << 4 | low);
  }
  return Fingerprint(digest);
}

std::string Fingerprint::Text() const { return std::string(Prefix) + Hex(digest_, LowerDigits, 0); }

std::string Fingerprint::Grouped() const { return Hex(digest_, UpperDigits, 2); }
