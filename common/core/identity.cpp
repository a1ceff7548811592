#include "common/core/identity.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "common/core/certificate_name.h"
#include "common/core/openssl_error.h"
#include "common/core/whole_file.h"

namespace {

// Far more than a key or a certificate of ours takes, and little enough to read whole.
constexpr std::size_t MaxPemBytes = 64 * 1024;
constexpr long ValidDays = 36525;  // a hundred years

std::string InQuotes(const std::string& path) { return "\"" + path + "\""; }

std::string OctalMode(mode_t mode) {
  char text[16];
  std::snprintf(text, sizeof text, "%04o", unsigned(mode & 07777));
  return text;
}

// An encrypted key is refused, rather than OpenSSL asking for its passphrase on a terminal.
int NoPassphrase(char*, int, int, void*) { return -1; }

BioPtr Reader(const std::string& text) {
  return BioPtr(BIO_new_mem_buf(text.data(), int(text.size())));
}

// What write puts into a memory BIO; nullopt when it fails.
template <typename Write>
std::optional<std::string> Written(Write write) {
  const BioPtr out(BIO_new(BIO_s_mem()));
  if (!out || write(out.get()) != 1) return std::nullopt;
  char* data = nullptr;
  const long size = BIO_get_mem_data(out.get(), &data);
  return std::string(data, std::size_t(size));
}

StatusOr<EvpPkeyPtr> ParseKey(const WholeFile& file, const std::string& context) {
  // As ssh does: a key that others may read is no longer this program's alone.
  if ((file.mode & 077) != 0)
    return Status::Refused(context + ": its permissions " + OctalMode(file.mode) +
                           " let users other than its owner read or change it; it must be "
                           "readable by its owner alone (chmod 600)");
  const BioPtr reader = Reader(file.content);
  EvpPkeyPtr key(reader ? PEM_read_bio_PrivateKey(reader.get(), nullptr, NoPassphrase, nullptr)
                        : nullptr);
  if (!key)
    return Status::Refused(context + ": it holds no private key that can be read (" +
                           OpenSslErrorText() + ")");
  if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519)
    return Status::Refused(context + ": it is not an Ed25519 key");
  return key;
}

// The key in the file at path; nullopt when there is none.
StatusOr<std::optional<EvpPkeyPtr>> LoadKey(const std::string& path) {
  const std::string context = "Cannot use the key " + InQuotes(path);
  const StatusOr<std::optional<WholeFile>> file = ReadWholeFile(path, MaxPemBytes, context);
  if (!file.IsOk()) return file.GetStatus();
  if (!file.Value()) return std::optional<EvpPkeyPtr>();
  StatusOr<EvpPkeyPtr> key = ParseKey(*file.Value(), context);
  if (!key.IsOk()) return key.GetStatus();
  return std::optional<EvpPkeyPtr>(std::move(key.Value()));
}

// A new key, put at path only where there is none: nullopt when another took the name first.
StatusOr<std::optional<EvpPkeyPtr>> CreateKey(const std::string& path) {
  EvpPkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  if (!key) return Status::Refused("Cannot make a key: " + OpenSslErrorText());
  const std::optional<std::string> pem = Written([&](BIO* out) {
    return PEM_write_bio_PrivateKey(out, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
  if (!pem) return Status::Refused("Cannot write a key: " + OpenSslErrorText());
  const StatusOr<Placed> placed =
      CreateWholeFile(path, *pem, 0600, "Cannot make the key " + InQuotes(path));
  if (!placed.IsOk()) return placed.GetStatus();
  if (placed.Value() == Placed::NameTaken) return std::optional<EvpPkeyPtr>();
  return std::optional<EvpPkeyPtr>(std::move(key));
}

StatusOr<EvpPkeyPtr> LoadOrCreateKey(const std::string& path) {
  // The key there; else a new one; else the one another program put there meanwhile.
  for (auto step : {LoadKey, CreateKey, LoadKey}) {
    StatusOr<std::optional<EvpPkeyPtr>> key = step(path);
    if (!key.IsOk()) return key.GetStatus();
    if (key.Value()) return std::move(*key.Value());
  }
  // Another program's key took the name and was gone again at once.
  return Status::FromErrno(ENOENT, "Cannot use the key " + InQuotes(path));
}

// The certificate at path when it is one that this key signed over itself, valid now.
X509Ptr UsableCertificate(const std::string& path, EVP_PKEY* key) {
  const StatusOr<std::optional<WholeFile>> file = ReadWholeFile(path, MaxPemBytes, path);
  if (!file.IsOk() || !file.Value()) return nullptr;
  const BioPtr reader = Reader(file.Value()->content);
  X509Ptr certificate(reader ? PEM_read_bio_X509(reader.get(), nullptr, NoPassphrase, nullptr)
                             : nullptr);
  const bool usable = certificate && EVP_PKEY_eq(X509_get0_pubkey(certificate.get()), key) == 1 &&
                      X509_verify(certificate.get(), key) == 1 &&
                      X509_cmp_current_time(X509_get0_notBefore(certificate.get())) < 0 &&
                      X509_cmp_current_time(X509_get0_notAfter(certificate.get())) > 0;
  ERR_clear_error();
  if (!usable) return nullptr;
  return certificate;
}

// Positive and of full length, as a certificate's serial must be, and random so that no two
// of ours share one.
bool SetRandomSerial(X509* certificate) {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return false;
  bytes[0] = (bytes[0] & 0x7f) | 0x40;
  const BignumPtr serial(BN_bin2bn(bytes, sizeof bytes, nullptr));
  return serial && BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate));
}

// From a day ago, so that a peer whose clock is behind ours takes it too.
bool SetValidity(X509* certificate) {
  return X509_time_adj_ex(X509_getm_notBefore(certificate), -1, 0, nullptr) &&
         X509_time_adj_ex(X509_getm_notAfter(certificate), ValidDays - 1, 0, nullptr);
}

bool SetNames(X509* certificate, std::string_view commonName) {
  X509_NAME* name = X509_get_subject_name(certificate);
  const std::string_view cut = NameForCertificate(commonName);
  return X509_NAME_add_entry_by_NID(name, NID_commonName, MBSTRING_UTF8,
                                    reinterpret_cast<const unsigned char*>(cut.data()),
                                    int(cut.size()), -1, 0) == 1 &&
         X509_set_issuer_name(certificate, name) == 1;
}

// What a TLS peer expects of an end entity's certificate.
bool AddExtensions(X509* certificate) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
  const std::pair<int, const char*> extensions[] = {
      {NID_basic_constraints, "critical,CA:FALSE"},
      {NID_key_usage, "critical,digitalSignature"},
      {NID_ext_key_usage, "serverAuth,clientAuth"},
      {NID_subject_key_identifier, "hash"},
  };
  for (const auto& [nid, value] : extensions) {
    const X509ExtensionPtr extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
    if (!extension || X509_add_ext(certificate, extension.get(), -1) != 1) return false;
  }
  return true;
}

StatusOr<X509Ptr> MakeCertificate(EVP_PKEY* key, std::string_view commonName) {
  X509Ptr certificate(X509_new());
  X509* made = certificate.get();
  if (!made || X509_set_version(made, X509_VERSION_3) != 1 || !SetRandomSerial(made) ||
      !SetValidity(made) || !SetNames(made, commonName) || X509_set_pubkey(made, key) != 1 ||
      !AddExtensions(made) || X509_sign(made, key, nullptr) <= 0)
    return Status::Refused("Cannot make a certificate: " + OpenSslErrorText());
  return certificate;
}

StatusOr<X509Ptr> LoadOrMakeCertificate(const std::string& path, EVP_PKEY* key,
                                        std::string_view commonName) {
  if (X509Ptr usable = UsableCertificate(path, key)) return usable;
  StatusOr<X509Ptr> made = MakeCertificate(key, commonName);
  if (!made.IsOk()) return made;
  const std::optional<std::string> pem =
      Written([&](BIO* out) { return PEM_write_bio_X509(out, made.Value().get()); });
  if (!pem) return Status::Refused("Cannot make a certificate: " + OpenSslErrorText());
  // Any certificate over the key is as good as another: of two programs that make one at
  // once, either may have the name.
  const Status written =
      ReplaceWholeFile(path, *pem, 0644, "Cannot write the certificate " + InQuotes(path));
  if (!written.IsOk()) return written;
  return made;
}

}  // namespace

Identity::Identity(EvpPkeyPtr key, X509Ptr certificate, const Fingerprint& fingerprint)
    : key_(std::move(key)), certificate_(std::move(certificate)), fingerprint_(fingerprint) {}

StatusOr<Identity> Identity::LoadOrCreate(const ConfigFolder& folder, std::string_view role,
                                          std::string_view commonName) {
  StatusOr<EvpPkeyPtr> key = LoadOrCreateKey(folder.File(std::string(role) + ".key"));
  if (!key.IsOk()) return key.GetStatus();
  StatusOr<X509Ptr> certificate =
      LoadOrMakeCertificate(folder.File(std::string(role) + ".crt"), key.Value().get(), commonName);
  if (!certificate.IsOk()) return certificate.GetStatus();
  const StatusOr<Fingerprint> fingerprint = Fingerprint::OfKey(key.Value().get());
  if (!fingerprint.IsOk()) return fingerprint.GetStatus();
  return Identity(std::move(key.Value()), std::move(certificate.Value()), fingerprint.Value());
}
