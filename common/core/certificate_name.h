#pragma once
// What a peer's certificate calls its owner: the common name of its subject, in UTF-8 as it
// was made. Only a name to show: anyone may put any name in a certificate, and only the key
// (Fingerprint) tells peers apart. Thread-safe.
#include <openssl/types.h>

#include <cstddef>
#include <string>
#include <string_view>

// The characters a common name may hold (X.520's upper bound); a peer's longer one is cut
// to them, so that what the log and the windows show of it stays small.
inline constexpr std::size_t CertificateNameCharacters = 64;

// Empty when the certificate is null or gives no common name.
[[nodiscard]] std::string CertificateName(const X509* certificate);
// name cut to CertificateNameCharacters, at a character's start, for a certificate of ours.
[[nodiscard]] std::string_view NameForCertificate(std::string_view name);
