// What a peer is known by: the SHA-256 of its public key's SubjectPublicKeyInfo, its stored
// form, and the form people compare.
#include "common/core/fingerprint.h"

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <string>

#include "common/core/openssl_ptr.h"
#include "tests/support/fingerprint_print.h"
#include "tests/support/status_print.h"

namespace {

// The public key of RFC 8032's first Ed25519 test vector.
constexpr unsigned char Rfc8032Key[32] = {
    0xd7, 0x5a, 0x98, 0x01, 0x82, 0xb1, 0x0a, 0xb7, 0xd5, 0x4b, 0xfe, 0xd3, 0xc9, 0x64, 0x07, 0x3a,
    0x0e, 0xe1, 0x72, 0xf3, 0xda, 0xa6, 0x23, 0x25, 0xaf, 0x02, 0x1a, 0x68, 0xf7, 0x07, 0x51, 0x1a};
// sha256sum of that key's SubjectPublicKeyInfo DER: 302a300506032b6570032100 and the key.
constexpr const char* Rfc8032Fingerprint =
    "SHA256:06e3fd8fda29bb60ab59557de61edb0aecdb231134be30e75b455f8e1b792fa9";

// Taking the array by reference keeps its length in the type, so sizeof raw is 32; a plain pointer
// parameter would give the pointer's size. The result owns the key and is null if OpenSSL refuses
// the bytes.
EvpPkeyPtr PublicKey(const unsigned char (&raw)[32]) {
  return EvpPkeyPtr(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, raw, sizeof raw));
}

// A failure is recorded with EXPECT, since ASSERT cannot be used in a function that returns a
// value. The all-zero digest then stands in, so Value() is not asked of an error.
Fingerprint Of(const EVP_PKEY* key) {
  const StatusOr<Fingerprint> fingerprint = Fingerprint::OfKey(key);
  EXPECT_EQ(fingerprint.GetStatus(), Status());
  return fingerprint.IsOk() ? fingerprint.Value() : Fingerprint({});
}

TEST(FingerprintTest, IsTheSha256OfTheSubjectPublicKeyInfo) {
  const EvpPkeyPtr key = PublicKey(Rfc8032Key);
  ASSERT_TRUE(key);
  EXPECT_EQ(Of(key.get()).Text(), Rfc8032Fingerprint);
  EXPECT_EQ(Of(key.get()).Grouped(),
            "06E3 FD8F DA29 BB60 AB59 557D E61E DB0A ECDB 2311 34BE 30E7 5B45 5F8E 1B79 2FA9");
}

// A private key and its public half are one peer; another key is another.
TEST(FingerprintTest, IsOfThePublicKeyAlone) {
  const EvpPkeyPtr pair(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  ASSERT_TRUE(pair);
  unsigned char raw[32];
  // Read as the buffer's capacity and overwritten with the length stored, so it must be set before
  // the call.
  std::size_t size = sizeof raw;
  ASSERT_EQ(EVP_PKEY_get_raw_public_key(pair.get(), raw, &size), 1);
  // The key rebuilt from raw holds no private half, yet must give the same fingerprint as the
  // whole pair.
  EXPECT_EQ(Of(pair.get()), Of(PublicKey(raw).get()));
  EXPECT_NE(Of(pair.get()), Of(PublicKey(Rfc8032Key).get()));

  EXPECT_FALSE(Fingerprint::OfKey(nullptr).IsOk());
  EXPECT_FALSE(Fingerprint::OfCertificate(nullptr).IsOk());
}

TEST(FingerprintTest, TextParsesBack) {
  Fingerprint::Digest rising{};
  // Runs from 0x07 through 0x0f up to 31 * 8 + 7 = 0xff, so nothing wraps and no two bytes are
  // equal. A swapped byte would show in the text below, as would a lost leading zero in "07".
  for (std::size_t i = 0; i < rising.size(); ++i) rising[i] = std::uint8_t(i * 8 + 7);
  Fingerprint::Digest ones{};
  ones.fill(0xff);
  for (const Fingerprint& fingerprint : {Fingerprint({}), Fingerprint(rising), Fingerprint(ones)}) {
    SCOPED_TRACE(fingerprint.Text());
    const StatusOr<Fingerprint> parsed = Fingerprint::Parse(fingerprint.Text());
    ASSERT_EQ(parsed.GetStatus(), Status());
    EXPECT_EQ(parsed.Value(), fingerprint);
  }
  EXPECT_EQ(Fingerprint(rising).Text(),
            "SHA256:070f171f272f373f474f575f676f777f878f979fa7afb7bfc7cfd7dfe7eff7ff");
  EXPECT_EQ(Fingerprint(rising).Grouped(),
            "070F 171F 272F 373F 474F 575F 676F 777F 878F 979F A7AF B7BF C7CF D7DF E7EF F7FF");
}

// Only the stored form is read, so that a file edited by hand never matches by accident.
TEST(FingerprintTest, ParseRefusesEveryOtherForm) {
  // Pointer arithmetic steps over the prefix and leaves the bare digits for the cases to rebuild
  // from.
  const std::string hex(Rfc8032Fingerprint + Fingerprint::Prefix.size());
  struct Case {
    const char* name;
    std::string text;
  };
  // Substitutions keep 64 digits' length, so that only the character is wrong: "g" replaces the
  // first digit, the NUL the one at index 10. The base64 case encodes the same digest: bytes 06 e3
  // fd become "BuP9".
  const Case cases[] = {
      {"empty", ""},
      {"the prefix alone", "SHA256:"},
      {"no prefix", hex},
      {"a lowercase prefix", "sha256:" + hex},
      {"another digest's prefix", "SHA512:" + hex},
      {"uppercase digits", "SHA256:" + std::string("06E3FD8F") + hex.substr(8)},
      {"a digit short", "SHA256:" + hex.substr(1)},
      {"a digit more", "SHA256:" + hex + "0"},
      {"not a hex digit", "SHA256:g" + hex.substr(1)},
      {"a blank before", " SHA256:" + hex},
      {"a blank after", "SHA256:" + hex + " "},
      {"a NUL inside", "SHA256:" + hex.substr(0, 10) + std::string(1, '\0') + hex.substr(11)},
      {"grouped", "SHA256:" + Of(PublicKey(Rfc8032Key).get()).Grouped()},
      {"ssh's base64", "SHA256:BuP9j9opu2CrWVV95h7bCuzbIxE0vjDnW0VfjhuXL6k"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const StatusOr<Fingerprint> parsed = Fingerprint::Parse(c.text);
    // Comparing the whole status pins the wording too, the same for each case.
    EXPECT_EQ(parsed.GetStatus(),
              Status::Refused("Not a key fingerprint: it is SHA256: followed by 64 lowercase "
                              "hexadecimal digits"));
  }
}

}  // namespace
