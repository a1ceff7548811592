#pragma once
// What the Client's encrypted connects rest on: its own identity (client.key, client.crt),
// made on its first start and loaded once, the TLS side made of it, and the keys of the
// Servers it has trusted, pinned in known-servers beside it, each under the "host:port" the
// user typed. Every pin and forget loads that file right before it changes it, so that two
// Clients that run at once keep each other's pins. Qt-free.
//
// One thread uses an object (the window's).
#include <memory>
#include <optional>
#include <string>

#include "client/core/sender_thread.h"
#include "common/core/config_folder.h"
#include "common/core/fingerprint.h"
#include "common/core/status.h"

class Identity;

class ServerTrust {
public:
  // The folder's (ConfigFolder::Open), or none at all. What cannot be had (the folder, a key
  // that cannot be used) is kept, never replaced, and is what an encrypted connect is
  // refused with.
  explicit ServerTrust(StatusOr<ConfigFolder> folder);
  ~ServerTrust();

  // What an encrypted connect to endpoint needs; why there can be none: the Client has no
  // key it can use, or the pinned keys cannot be read, and neither is guessed at.
  [[nodiscard]] StatusOr<SenderThread::Encryption> ForConnect(const std::string& endpoint) const;
  // A key is pinned for endpoint, or the file that would say cannot be read: a Server that
  // may be known is not to be sent to in plain without the user's word.
  [[nodiscard]] bool MayBePinned(const std::string& endpoint) const;
  // A key is pinned for endpoint, as the file says now: what the list of found Servers marks
  // as known.
  [[nodiscard]] bool IsPinned(const std::string& endpoint) const;
  [[nodiscard]] Status Pin(const std::string& endpoint, const Fingerprint& key);
  // Whether a key was pinned for endpoint; none is from now on.
  [[nodiscard]] StatusOr<bool> Forget(const std::string& endpoint);

  // The Client's own key, for the user to compare with what a Server shows; or why it has
  // none.
  [[nodiscard]] StatusOr<Fingerprint> OwnKey() const;
  // Where the window keeps its settings (client.conf); none without a folder.
  [[nodiscard]] std::optional<std::string> SettingsFile() const;

private:
  [[nodiscard]] StatusOr<std::string> KnownServersFile() const;
  // Whether a key is pinned for endpoint; nothing when the file cannot be read.
  [[nodiscard]] std::optional<bool> Pinned(const std::string& endpoint) const;

  StatusOr<ConfigFolder> folder_;
  std::unique_ptr<const Identity> identity_;
  // Why there is no identity, or no TLS side of it.
  Status unusable_;
  std::shared_ptr<const TlsContext> context_;
};
