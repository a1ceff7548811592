/*
 * Checks how a store of trusted keys judges a name together with a key, and that what it trusts
 * reaches other stores through their common file. Each Load gives a separate object on the same
 * path, which plays the part of another server. No test writes the file before its first Load,
 * except the one that wants an error, so a missing file has to load as an empty store.
 */
#include "server/core/trusted_senders.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/temp_dir.h"
#include "tests/support/test_certificate.h"

namespace {

Fingerprint NewKey() {
  const TestCertificate made = MakeTestCertificate("sender");
  StatusOr<Fingerprint> key = Fingerprint::OfKey(made.key.get());
  if (!key.IsOk()) throw std::runtime_error(key.GetStatus().Message());
  return key.Value();
}

class TrustedSendersTest : public ::testing::Test {
protected:
  // Returns null after recording a failure, so callers assert on the pointer before using it.
  std::unique_ptr<TrustedSenders> Load() {
    StatusOr<std::unique_ptr<TrustedSenders>> loaded = TrustedSenders::Load(path_);
    EXPECT_TRUE(loaded.IsOk()) << loaded.GetStatus().Message();
    return loaded.IsOk() ? std::move(loaded.Value()) : nullptr;
  }

  TempDir folder_;
  // Built from folder_, which must therefore be declared first.
  const std::string path_ = (folder_.Path() / "trusted-clients").string();
  const Fingerprint alice_ = NewKey();
  const Fingerprint mallory_ = NewKey();
};

TEST_F(TrustedSendersTest, AKeyTrustedOnceIsTrustedUnderAnyNameAndANameNeverWithAnotherKey) {
  std::unique_ptr<TrustedSenders> senders = Load();
  ASSERT_TRUE(senders);
  EXPECT_EQ(senders->Judge("alice", alice_).verdict, TrustedSenders::Verdict::Unknown);
  ASSERT_TRUE(senders->Trust("alice", alice_).IsOk());

  struct Case {
    const char* name;
    std::string given;
    const Fingerprint& key;
    TrustedSenders::Verdict verdict;
  };
  // The key is decisive: a trusted one passes under any name. The name matters only for a key not
  // yet trusted, where a known name means KeyChanged and a new one Unknown.
  const Case cases[] = {
      {"the trusted key under its name", "alice", alice_, TrustedSenders::Verdict::Trusted},
      {"the trusted key under another name", "bob", alice_, TrustedSenders::Verdict::Trusted},
      {"the trusted name with another key", "alice", mallory_, TrustedSenders::Verdict::KeyChanged},
      {"another name and key", "mallory", mallory_, TrustedSenders::Verdict::Unknown},
  };
  // Also as a Server started later finds it in the file.
  std::unique_ptr<TrustedSenders> later = Load();
  ASSERT_TRUE(later);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(senders->Judge(c.given, c.key).verdict, c.verdict);
    EXPECT_EQ(later->Judge(c.given, c.key).verdict, c.verdict);
  }
  EXPECT_EQ(senders->Judge("bob", alice_).trustedAs, "alice");
}

// Two Servers in one folder: what one trusted stays when the other trusts another.
TEST_F(TrustedSendersTest, ATrustKeepsWhatAnotherServerTrustedMeanwhile) {
  std::unique_ptr<TrustedSenders> first = Load();
  // Loaded before the first store trusts anyone, so its own view lacks alice. Writing only that
  // view back would drop her from the file.
  std::unique_ptr<TrustedSenders> second = Load();
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(first->Trust("alice", alice_).IsOk());
  ASSERT_TRUE(second->Trust("mallory", mallory_).IsOk());
  std::unique_ptr<TrustedSenders> later = Load();
  ASSERT_TRUE(later);
  EXPECT_EQ(later->Judge("alice", alice_).verdict, TrustedSenders::Verdict::Trusted);
  EXPECT_EQ(later->Judge("mallory", mallory_).verdict, TrustedSenders::Verdict::Trusted);
}

TEST_F(TrustedSendersTest, AFileThatCannotBeReadIsAnErrorAndStays) {
  // One byte over the limit. The temporary stream is closed at the end of this statement, so the
  // bytes are in the file before Load reads it.
  std::ofstream(path_) << std::string(KnownPeers::MaxBytes + 1, 'x');
  EXPECT_FALSE(TrustedSenders::Load(path_).IsOk());
}

}  // namespace
