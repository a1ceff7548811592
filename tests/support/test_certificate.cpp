#include "tests/support/test_certificate.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <stdexcept>

void TestCertificate::FreeKey::operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
void TestCertificate::FreeCertificate::operator()(X509* certificate) const {
  X509_free(certificate);
}

namespace {

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

template <typename WriteFunction>
std::string WritePem(const std::string& path, WriteFunction write) {
  FILE* file = std::fopen(path.c_str(), "w");
  Check(file != nullptr, "cannot open the file");
  const bool written = write(file);
  Check(std::fclose(file) == 0 && written, "cannot write the file");
  return path;
}

}  // namespace

std::string TestCertificate::WriteKey(const std::string& folder, const std::string& stem) const {
  return WritePem(folder + "/" + stem + ".key", [this](FILE* file) {
    return PEM_write_PrivateKey(file, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
  });
}

std::string TestCertificate::WriteCertificate(const std::string& folder,
                                              const std::string& stem) const {
  return WritePem(folder + "/" + stem + ".crt",
                  [this](FILE* file) { return PEM_write_X509(file, certificate.get()) == 1; });
}

TestCertificate MakeTestCertificate(const std::string& name) {
  TestCertificate made;
  made.key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  Check(made.key != nullptr, "no key");
  made.certificate.reset(X509_new());
  X509* certificate = made.certificate.get();
  Check(certificate != nullptr, "no certificate");
  X509_set_version(certificate, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
  X509_gmtime_adj(X509_getm_notBefore(certificate), -24 * 3600);
  X509_gmtime_adj(X509_getm_notAfter(certificate), 24 * 3600);
  X509_set_pubkey(certificate, made.key.get());
  X509_NAME* subject = X509_get_subject_name(certificate);
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1, 0);
  X509_set_issuer_name(certificate, subject);
  Check(X509_sign(certificate, made.key.get(), nullptr) > 0, "cannot sign");
  return made;
}
