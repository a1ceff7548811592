/*
 * Finds files in the settings folder and makes the key fingerprints and pin lines tests use with
 * them; a failed step throws, so callers handle no status.
 */
#include "tests/support/settings_folder.h"

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <stdexcept>

#include "common/core/config_folder.h"

std::filesystem::path SettingsFile(std::string_view name) {
  const StatusOr<ConfigFolder> folder = ConfigFolder::Open();
  if (!folder.IsOk()) throw std::runtime_error(folder.GetStatus().Message());
  return folder.Value().File(name);
}

Fingerprint CertificateFingerprint(const std::filesystem::path& certificate) {
  FILE* file = std::fopen(certificate.c_str(), "r");
  if (file == nullptr) throw std::runtime_error("cannot open " + certificate.string());
  X509* read = PEM_read_X509(file, nullptr, nullptr, nullptr);
  // The certificate is in memory by now, so the file is closed before the check and on both
  // outcomes.
  std::fclose(file);
  if (read == nullptr) throw std::runtime_error("no certificate in " + certificate.string());
  const StatusOr<Fingerprint> key = Fingerprint::OfCertificate(read);
  // Released before key is checked, so that the throw below cannot leak it.
  X509_free(read);
  if (!key.IsOk()) throw std::runtime_error(key.GetStatus().Message());
  return key.Value();
}

// Only borrows the certificate, which the caller still has to free.
Fingerprint FingerprintOf(X509* certificate) {
  const StatusOr<Fingerprint> key = Fingerprint::OfCertificate(certificate);
  if (!key.IsOk()) throw std::runtime_error(key.GetStatus().Message());
  return key.Value();
}

std::string PinnedLine(std::string_view who, const Fingerprint& key) {
  // For who "lab1" the line is "lab1", a blank, the key's text and a line end; who goes in
  // unencoded.
  return std::string(who) + " " + key.Text() + "\n";
}
