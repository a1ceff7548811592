/*
 * Extracts the first common name of a certificate's subject as UTF-8 and shortens it without
 * splitting a multi-byte character.
 */
#include "common/core/certificate_name.h"

#include <openssl/crypto.h>
#include <openssl/x509.h>

std::string CertificateName(const X509* certificate) {
  const X509_NAME* subject = certificate ? X509_get_subject_name(certificate) : nullptr;
  const int index = subject ? X509_NAME_get_index_by_NID(subject, NID_commonName, -1) : -1;
  if (index < 0) return {};
  const ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
  unsigned char* utf8 = nullptr;
  const int length = ASN1_STRING_to_UTF8(&utf8, data);
  if (length < 0) return {};
  // The copy is taken before the buffer that the view points into is freed.
  std::string name(NameForCertificate({reinterpret_cast<const char*>(utf8), std::size_t(length)}));
  OPENSSL_free(utf8);
  return name;
}

std::string_view NameForCertificate(std::string_view name) {
  std::size_t characters = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    // Continuation bytes look like 10xxxxxx, so any other byte starts a character. The cut falls
    // at the 65th start; exactly 64 characters pass whole.
    const bool startsCharacter = (static_cast<unsigned char>(name[i]) & 0xc0) != 0x80;
    if (startsCharacter && characters++ == CertificateNameCharacters) return name.substr(0, i);
  }
  return name;
}
