/*
 * Builds the Client's identity and TLS context once, in the constructor, and answers every
 * question about pinned keys from the file as it stands at that moment. The constructor's steps
 * rest on each other: folder, identity, context. The first to fail leaves its status in unusable_
 * and the later pointers null, so ForConnect tests only context_. Pinning and forgetting need the
 * folder alone and work without a usable key.
 */
#include "client/core/server_trust.h"

#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <utility>

#include "common/core/identity.h"
#include "common/core/known_peers.h"
#include "common/core/tls_context.h"

namespace {

// "<user>@<host>", what the certificate made on the first start calls this Client, so that
// a Server's user sees whom they are asked about.
std::string ClientName() {
  std::string user = "user";
  // getpwuid gives null for a user id without an entry; the name then stays "user".
  if (const passwd* entry = ::getpwuid(::geteuid()); entry && entry->pw_name && *entry->pw_name)
    user = entry->pw_name;
  // Zeroed and one byte longer than gethostname may fill, so a name that takes the full length
  // still ends in a null.
  char host[HOST_NAME_MAX + 1] = {};
  if (::gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') return user + "@localhost";
  return user + "@" + host;
}

}  // namespace

ServerTrust::ServerTrust(StatusOr<ConfigFolder> folder) : folder_(std::move(folder)) {
  if (!folder_.IsOk()) {
    unusable_ = folder_.GetStatus();
    return;
  }
  StatusOr<Identity> identity = Identity::LoadOrCreate(folder_.Value(), "client", ClientName());
  if (!identity.IsOk()) {
    unusable_ = identity.GetStatus();
    return;
  }
  identity_ = std::make_unique<const Identity>(std::move(identity.Value()));
  StatusOr<TlsContext> context =
      TlsContext::Make(TlsContext::Side::Client, identity_->Key(), identity_->Certificate());
  // A failure here leaves identity_ set: OwnKey still gives the fingerprint while ForConnect
  // refuses.
  if (!context.IsOk()) unusable_ = context.GetStatus();
  else context_ = std::make_shared<const TlsContext>(std::move(context.Value()));
}

ServerTrust::~ServerTrust() = default;

StatusOr<SenderThread::Encryption> ServerTrust::ForConnect(const std::string& endpoint) const {
  if (!context_)
    return Status::Refused("This Client has no key it can encrypt with: " + unusable_.Message() +
                           ". Turn the lock off to send in plain");
  const StatusOr<std::string> file = KnownServersFile();
  // A missing folder becomes the status of known, so it and an unreadable file end in the same
  // refusal below.
  const StatusOr<KnownPeers> known =
      file.IsOk() ? KnownPeers::Load(file.Value()) : StatusOr<KnownPeers>(file.GetStatus());
  if (!known.IsOk())
    return Status::Refused(
        "The keys of the Servers trusted before cannot be read, so none can be "
        "checked: " +
        known.GetStatus().Message());
  // An endpoint without a pin is not refused here; Find's empty result goes along with the
  // context.
  return SenderThread::Encryption{context_, known.Value().Find(endpoint)};
}

// Without a folder nothing can have been pinned; a file that cannot be read says nothing.
std::optional<bool> ServerTrust::Pinned(const std::string& endpoint) const {
  const StatusOr<std::string> file = KnownServersFile();
  if (!file.IsOk()) return false;
  const StatusOr<KnownPeers> known = KnownPeers::Load(file.Value());
  if (!known.IsOk()) return std::nullopt;
  return known.Value().Find(endpoint).has_value();
}

// An unreadable file counts as pinned here but as not pinned in IsPinned; without a folder both
// say false.
bool ServerTrust::MayBePinned(const std::string& endpoint) const {
  return Pinned(endpoint).value_or(true);
}

bool ServerTrust::IsPinned(const std::string& endpoint) const {
  return Pinned(endpoint).value_or(false);
}

Status ServerTrust::Pin(const std::string& endpoint, const Fingerprint& key) {
  const StatusOr<std::string> file = KnownServersFile();
  if (!file.IsOk()) return file.GetStatus();
  StatusOr<KnownPeers> known = KnownPeers::Load(file.Value());
  if (!known.IsOk()) return known.GetStatus();
  // A refused pin returns before Save, so the file stays as it was.
  if (Status pinned = known.Value().Pin(endpoint, key); !pinned.IsOk()) return pinned;
  return known.Value().Save();
}

StatusOr<bool> ServerTrust::Forget(const std::string& endpoint) {
  const StatusOr<std::string> file = KnownServersFile();
  if (!file.IsOk()) return file.GetStatus();
  StatusOr<KnownPeers> known = KnownPeers::Load(file.Value());
  if (!known.IsOk()) return known.GetStatus();
  // With nothing to forget the file is not written; true is returned only once the removal has
  // been saved.
  if (!known.Value().Forget(endpoint)) return false;
  if (Status saved = known.Value().Save(); !saved.IsOk()) return saved;
  return true;
}

StatusOr<Fingerprint> ServerTrust::OwnKey() const {
  if (!identity_) return unusable_;
  return identity_->GetFingerprint();
}

std::optional<std::string> ServerTrust::SettingsFile() const {
  if (!folder_.IsOk()) return std::nullopt;
  return folder_.Value().File("client.conf");
}

StatusOr<std::string> ServerTrust::KnownServersFile() const {
  if (!folder_.IsOk()) return folder_.GetStatus();
  return folder_.Value().File(KnownPeers::KnownServersName);
}
