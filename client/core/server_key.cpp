/*
 * The fingerprint comes first: when it fails, its status is returned and no name is read.
 */
#include "client/core/server_key.h"

#include "common/core/certificate_name.h"

StatusOr<ServerKey> ServerKeyOf(const X509* certificate) {
  StatusOr<Fingerprint> key = Fingerprint::OfCertificate(certificate);
  if (!key.IsOk()) return key.GetStatus();
  return ServerKey{key.Value(), CertificateName(certificate)};
}
