// A program's own key and certificate: made once, loaded the same ever after, never replaced
// when it cannot be used, and one key when two programs make it at once.
#include "common/core/identity.h"

#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/core/unique_fd.h"
#include "tests/support/directory_listing.h"
#include "tests/support/fingerprint_print.h"
#include "tests/support/special_files.h"
#include "tests/support/status_print.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

ConfigFolder FolderIn(const TempDir& scratch) {
  StatusOr<ConfigFolder> folder = ConfigFolder::At((scratch.Path() / "config").string());
  if (!folder.IsOk()) throw std::runtime_error(folder.GetStatus().Message());
  return folder.Value();
}

Identity Loaded(const ConfigFolder& folder, const std::string& role = "client",
                const std::string& commonName = "host client") {
  StatusOr<Identity> identity = Identity::LoadOrCreate(folder, role, commonName);
  if (!identity.IsOk()) throw std::runtime_error(identity.GetStatus().Message());
  return std::move(identity.Value());
}

mode_t ModeOf(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

template <typename Write>
std::string Pem(Write write) {
  const BioPtr out(BIO_new(BIO_s_mem()));
  if (!out || write(out.get()) != 1) throw std::runtime_error("cannot write PEM");
  char* data = nullptr;
  const long size = BIO_get_mem_data(out.get(), &data);
  return std::string(data, std::size_t(size));
}

std::string KeyPem(EVP_PKEY* key) {
  return Pem([&](BIO* out) {
    return PEM_write_bio_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
  });
}

std::string CertificatePem(X509* certificate) {
  return Pem([&](BIO* out) { return PEM_write_bio_X509(out, certificate); });
}

X509Ptr CertificateIn(const std::string& pem) {
  const BioPtr in(BIO_new_mem_buf(pem.data(), int(pem.size())));
  return X509Ptr(PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr));
}

// A certificate over key, signed by signer, valid between those days from now.
X509Ptr CertificateOver(EVP_PKEY* key, EVP_PKEY* signer, long fromDay, long toDay) {
  X509Ptr certificate(X509_new());
  X509_NAME* name = X509_get_subject_name(certificate.get());
  X509_NAME_add_entry_by_NID(name, NID_commonName, MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>("test"), -1, -1, 0);
  X509_set_issuer_name(certificate.get(), name);
  X509_time_adj_ex(X509_getm_notBefore(certificate.get()), fromDay, 0, nullptr);
  X509_time_adj_ex(X509_getm_notAfter(certificate.get()), toDay, 0, nullptr);
  X509_set_pubkey(certificate.get(), key);
  if (X509_sign(certificate.get(), signer, nullptr) <= 0) throw std::runtime_error("cannot sign");
  return certificate;
}

std::string CommonName(X509* certificate) {
  const X509_NAME* name = X509_get_subject_name(certificate);
  const int index = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
  if (index < 0) return "(none)";
  unsigned char* text = nullptr;
  const int size =
      ASN1_STRING_to_UTF8(&text, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index)));
  std::string common(reinterpret_cast<char*>(text), std::size_t(std::max(size, 0)));
  OPENSSL_free(text);
  return common;
}

std::vector<std::string> NamesIn(const ConfigFolder& folder) {
  std::vector<std::string> names;
  for (const auto& [name, content] : DirectoryListing(folder.Path())) names.push_back(name);
  return names;
}

const std::vector<std::string> OneIdentity = {"client.crt", "client.key"};

TEST(IdentityTest, IsMadeOnceAndLoadedTheSameAfterwards) {
  TempDir scratch;
  const ConfigFolder folder = FolderIn(scratch);
  const Identity made = Loaded(folder);
  EXPECT_EQ(NamesIn(folder), OneIdentity);
  const std::string key = ReadFile(folder.File("client.key"));
  const std::string certificate = ReadFile(folder.File("client.crt"));
  EXPECT_TRUE(key.starts_with("-----BEGIN PRIVATE KEY-----\n")) << key;
  EXPECT_TRUE(certificate.starts_with("-----BEGIN CERTIFICATE-----\n")) << certificate;
  EXPECT_EQ(ModeOf(folder.File("client.key")), 0600u);
  EXPECT_EQ(ModeOf(folder.File("client.crt")), 0644u);
  EXPECT_EQ(EVP_PKEY_get_base_id(made.Key()), EVP_PKEY_ED25519);
  EXPECT_EQ(Fingerprint::OfKey(made.Key()).Value(), made.GetFingerprint());
  EXPECT_EQ(Fingerprint::OfCertificate(made.Certificate()).Value(), made.GetFingerprint());

  const Identity again = Loaded(folder);
  EXPECT_EQ(again.GetFingerprint(), made.GetFingerprint());
  EXPECT_EQ(EVP_PKEY_eq(again.Key(), made.Key()), 1);
  EXPECT_EQ(X509_cmp(again.Certificate(), made.Certificate()), 0);
  EXPECT_EQ(ReadFile(folder.File("client.key")), key);
  EXPECT_EQ(ReadFile(folder.File("client.crt")), certificate);

  // The other program's identity beside it is its own.
  const Identity server = Loaded(folder, "server", "host server");
  EXPECT_NE(server.GetFingerprint(), made.GetFingerprint());
  EXPECT_EQ(NamesIn(folder),
            (std::vector<std::string>{"client.crt", "client.key", "server.crt", "server.key"}));
}

// What a TLS peer reads in it: a version 3 certificate of an end entity, self-signed, valid
// from a day ago for a hundred years, with a random serial and the name it was given.
TEST(IdentityTest, CertificateIsSelfSignedOverTheKey) {
  TempDir scratch;
  const Identity identity = Loaded(FolderIn(scratch));
  X509* certificate = identity.Certificate();
  EXPECT_EQ(X509_get_version(certificate), X509_VERSION_3);
  EXPECT_EQ(CommonName(certificate), "host client");
  EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(certificate), X509_get_issuer_name(certificate)),
            0);
  EXPECT_EQ(X509_verify(certificate, identity.Key()), 1);
  EXPECT_EQ(X509_check_ca(certificate), 0);
  EXPECT_NE(X509_get_extended_key_usage(certificate) & XKU_SSL_SERVER, 0u);
  EXPECT_NE(X509_get_extended_key_usage(certificate) & XKU_SSL_CLIENT, 0u);

  int days = 0, seconds = 0;
  ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, nullptr, X509_get0_notBefore(certificate)), 1);
  // From a day before it was made, a moment ago.
  EXPECT_LE(days * 86400 + seconds, -86400);
  EXPECT_GE(days * 86400 + seconds, -86400 - 600);
  ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(certificate),
                           X509_get0_notAfter(certificate)),
            1);
  EXPECT_EQ(days, 36525);

  TempDir otherScratch;
  const Identity other = Loaded(FolderIn(otherScratch));
  EXPECT_NE(ASN1_INTEGER_cmp(X509_get0_serialNumber(certificate),
                             X509_get0_serialNumber(other.Certificate())),
            0);
}

// A certificate's common name holds 64 characters at most; a longer host name is cut there,
// and never inside a character.
TEST(IdentityTest, CommonNameIsCutToWhatACertificateHolds) {
  std::string cyrillic64, cyrillic70;
  for (int i = 0; i < 64; ++i) cyrillic64 += "я";
  cyrillic70 = cyrillic64 + "яяяяяя";
  struct Case {
    const char* name;
    std::string given, expected;
  };
  const Case cases[] = {
      {"64 letters", std::string(64, 'a'), std::string(64, 'a')},
      {"100 letters", std::string(100, 'a'), std::string(64, 'a')},
      {"70 letters of two bytes", cyrillic70, cyrillic64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir scratch;
    EXPECT_EQ(CommonName(Loaded(FolderIn(scratch), "client", c.given).Certificate()), c.expected);
  }
}

// The key is who the program is to every peer that pinned it: one that cannot be used is an
// error that names the file and says why, and the file stays byte for byte.
TEST(IdentityTest, KeyThatCannotBeUsedIsRefusedAndKept) {
  const EvpPkeyPtr ecKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  const EvpPkeyPtr edKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  const std::string goodKey = KeyPem(edKey.get());
  const std::string encrypted = Pem([&](BIO* out) {
    return PEM_write_bio_PKCS8PrivateKey(out, edKey.get(), EVP_aes_256_cbc(), "secret", 6, nullptr,
                                         nullptr);
  });
  const std::string unreadable = "it holds no private key that can be read (";
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> put;
    std::string says;  // after `Cannot use the key "<path>": `
  };
  const auto File = [](std::string content, mode_t mode) {
    return [=](const std::string& path) {
      WriteFile(path, content);
      ::chmod(path.c_str(), mode);
    };
  };
  const Case cases[] = {
      {"not PEM", File("garbage\n", 0600), unreadable},
      {"empty", File("", 0600), unreadable},
      {"cut short", File(goodKey.substr(0, goodKey.size() / 2), 0600), unreadable},
      {"encrypted", File(encrypted, 0600), unreadable},
      {"an EC key", File(KeyPem(ecKey.get()), 0600), "it is not an Ed25519 key"},
      {"larger than a key", File(std::string(65 * 1024, 'A'), 0600), "it is larger than 64.0 KiB"},
      {"readable by the group", File(goodKey, 0640),
       "its permissions 0640 let users other than its owner read or change it; it must be "
       "readable by its owner alone (chmod 600)"},
      {"readable by others", File(goodKey, 0604), "its permissions 0604 let users other"},
      {"writable by the group", File(goodKey, 0620), "its permissions 0620 let users other"},
      {"a directory", [](const std::string& path) { fs::create_directory(path); },
       "it is not a regular file"},
      {"a FIFO", [](const std::string& path) { MakeFifo(path); }, "it is not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir scratch;
    const ConfigFolder folder = FolderIn(scratch);
    (void)Loaded(folder);
    const std::string path = folder.File("client.key");
    fs::remove(path);
    c.put(path);
    const Listing before = DirectoryListing(folder.Path());

    const StatusOr<Identity> identity = Identity::LoadOrCreate(folder, "client", "host client");
    ASSERT_FALSE(identity.IsOk());
    const std::string prefix = "Cannot use the key \"" + path + "\": ";
    EXPECT_EQ(identity.GetStatus().Message().substr(0, prefix.size() + c.says.size()),
              prefix + c.says);
    EXPECT_EQ(DirectoryListing(folder.Path()), before);
  }
}

// The certificate only carries the key: one that cannot serve is made anew over the same key,
// and peers that pinned the key see no change.
TEST(IdentityTest, CertificateThatCannotServeIsMadeAnewOverTheKey) {
  TempDir otherScratch;
  const Identity other = Loaded(FolderIn(otherScratch));
  struct Case {
    const char* name;
    std::function<void(const Identity& own, const std::string& path)> put;
  };
  const Case cases[] = {
      {"missing", [](const Identity&, const std::string& path) { fs::remove(path); }},
      {"not PEM", [](const Identity&, const std::string& path) { WriteFile(path, "garbage"); }},
      {"over another key",
       [&](const Identity&, const std::string& path) {
         WriteFile(path, CertificatePem(other.Certificate()));
       }},
      {"signed by another key",
       [&](const Identity& own, const std::string& path) {
         WriteFile(path, CertificatePem(CertificateOver(own.Key(), other.Key(), -1, 10).get()));
       }},
      {"expired",
       [](const Identity& own, const std::string& path) {
         WriteFile(path, CertificatePem(CertificateOver(own.Key(), own.Key(), -10, -1).get()));
       }},
      {"not valid yet",
       [](const Identity& own, const std::string& path) {
         WriteFile(path, CertificatePem(CertificateOver(own.Key(), own.Key(), 1, 10).get()));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir scratch;
    const ConfigFolder folder = FolderIn(scratch);
    const Identity made = Loaded(folder);
    const std::string key = ReadFile(folder.File("client.key"));
    const std::string path = folder.File("client.crt");
    c.put(made, path);
    const std::string broken = ReadFile(path);

    const Identity loaded = Loaded(folder);
    EXPECT_EQ(loaded.GetFingerprint(), made.GetFingerprint());
    EXPECT_EQ(ReadFile(folder.File("client.key")), key);
    EXPECT_EQ(NamesIn(folder), OneIdentity);
    const std::string remade = ReadFile(path);
    EXPECT_NE(remade, broken);
    const X509Ptr stored = CertificateIn(remade);
    ASSERT_TRUE(stored);
    EXPECT_EQ(X509_cmp(stored.get(), loaded.Certificate()), 0);
    EXPECT_EQ(EVP_PKEY_eq(X509_get0_pubkey(stored.get()), made.Key()), 1);
    EXPECT_EQ(X509_verify(stored.get(), made.Key()), 1);
    EXPECT_EQ(ModeOf(path), 0644u);

    (void)Loaded(folder);
    EXPECT_EQ(ReadFile(path), remade);
  }
}

// Both programs, or two of one, may start at once on a first run: each makes a key, the first
// to put it in place wins, and every one of them ends with that key.
TEST(IdentityTest, ThreadsMakingItAtOnceEndWithOneKey) {
  constexpr int Rounds = 20;
  constexpr int Threads = 8;
  for (int round = 0; round < Rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TempDir scratch;
    const ConfigFolder folder = FolderIn(scratch);
    std::vector<std::string> seen(Threads);
    {
      std::latch start(Threads);
      std::vector<std::jthread> threads;
      for (int i = 0; i < Threads; ++i)
        threads.emplace_back([&, i] {
          start.arrive_and_wait();
          const StatusOr<Identity> identity = Identity::LoadOrCreate(folder, "client", "host");
          seen[i] = identity.IsOk() ? identity.Value().GetFingerprint().Text()
                                    : identity.GetStatus().Message();
        });
    }
    const std::string kept = Loaded(folder).GetFingerprint().Text();
    EXPECT_EQ(seen, std::vector<std::string>(Threads, kept));
    EXPECT_EQ(NamesIn(folder), OneIdentity);
  }
}

TEST(IdentityTest, ProcessesMakingItAtOnceEndWithOneKey) {
  constexpr int Rounds = 10;
  constexpr int Children = 4;
  for (int round = 0; round < Rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TempDir scratch;
    const ConfigFolder folder = FolderIn(scratch);
    int gate[2], results[2];
    ASSERT_EQ(::pipe(gate), 0);
    ASSERT_EQ(::pipe(results), 0);
    UniqueFd gateRead(gate[0]), gateWrite(gate[1]), resultRead(results[0]), resultWrite(results[1]);
    std::vector<pid_t> children;
    for (int i = 0; i < Children; ++i) {
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        // Every child waits for the gate to close, so that all start together.
        gateWrite.Reset();
        char ignored;
        (void)!::read(gateRead.Get(), &ignored, 1);
        const StatusOr<Identity> identity = Identity::LoadOrCreate(folder, "client", "host");
        const std::string line = (identity.IsOk() ? identity.Value().GetFingerprint().Text()
                                                  : identity.GetStatus().Message()) +
                                 "\n";
        (void)!::write(resultWrite.Get(), line.data(), line.size());
        ::_exit(0);
      }
      children.push_back(child);
    }
    gateWrite.Reset();
    resultWrite.Reset();
    std::string lines;
    char buffer[512];
    for (ssize_t got; (got = ::read(resultRead.Get(), buffer, sizeof buffer)) > 0;)
      lines.append(buffer, std::size_t(got));
    for (const pid_t child : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::string expected;
    const std::string kept = Loaded(folder).GetFingerprint().Text();
    for (int i = 0; i < Children; ++i) expected += kept + "\n";
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(NamesIn(folder), OneIdentity);
  }
}

}  // namespace
