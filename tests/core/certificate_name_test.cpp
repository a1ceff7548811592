#include "common/core/certificate_name.h"

#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <string>

#include "tests/support/test_certificate.h"

namespace {

// A certificate whose subject's common name is `name` as it is, past the bound a well-made
// one keeps to: what a hostile peer may show. An empty name: a subject without one.
TestCertificate WithRawName(const std::string& name) {
  TestCertificate made = MakeTestCertificate("x");
  X509_NAME* subject = X509_NAME_new();
  if (!name.empty())
    X509_NAME_add_entry_by_NID(subject, NID_commonName, V_ASN1_UTF8STRING,
                               reinterpret_cast<const unsigned char*>(name.data()),
                               int(name.size()), -1, 0);
  X509_set_subject_name(made.certificate.get(), subject);
  X509_NAME_free(subject);
  return made;
}

TEST(CertificateNameTest, APeersNameIsCutToTheBoundAtACharactersStart) {
  const std::string umlauts = [] {
    std::string text;
    for (int i = 0; i < 5000; ++i) text += "\xC3\xBC";  // ü
    return text;
  }();
  struct Case {
    const char* name;
    std::string given;
    std::string shown;
  };
  const Case cases[] = {
      {"a name within the bound", "alice@desk-pc", "alice@desk-pc"},
      {"a long one", std::string(10000, 'a'), std::string(64, 'a')},
      {"two-byte characters", umlauts, umlauts.substr(0, 128)},
      {"none", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TestCertificate made = WithRawName(c.given);
    EXPECT_EQ(CertificateName(made.certificate.get()), c.shown);
  }
  EXPECT_EQ(CertificateName(nullptr), "");
}

}  // namespace
