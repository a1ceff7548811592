/*
 * Judges senders from a copy of the peers in memory, which Trust replaces with a freshly loaded
 * and extended one.
 */
#include "server/core/trusted_senders.h"

#include <utility>

StatusOr<std::unique_ptr<TrustedSenders>> TrustedSenders::Load(const std::string& path) {
  StatusOr<KnownPeers> peers = KnownPeers::Load(path);
  if (!peers.IsOk()) return peers.GetStatus();
  return std::unique_ptr<TrustedSenders>(new TrustedSenders(std::move(peers.Value())));
}

TrustedSenders::Judgement TrustedSenders::Judge(const std::string& name,
                                                const Fingerprint& key) const {
  const MutexLock lock(mutex_);
  // The key goes before the name, so a trusted key under a new name is still Trusted.
  if (std::optional<std::string> as = peers_.FindByFingerprint(key))
    return {Verdict::Trusted, std::move(*as)};
  if (peers_.Find(name)) return {Verdict::KeyChanged, {}};
  return {Verdict::Unknown, {}};
}

std::size_t TrustedSenders::NotUnderstood() const {
  const MutexLock lock(mutex_);
  return peers_.NotUnderstood();
}

Status TrustedSenders::Trust(const std::string& name, const Fingerprint& key) {
  // Held from load to save, so that two sessions trusting at once cannot lose each other's pin.
  const MutexLock lock(mutex_);
  StatusOr<KnownPeers> current = KnownPeers::Load(path_);
  if (!current.IsOk()) return current.GetStatus();
  if (Status pinned = current.Value().Pin(name, key); !pinned.IsOk()) return pinned;
  if (Status saved = current.Value().Save(); !saved.IsOk()) return saved;
  // Reached only once saved: after a failure, Judge still answers from the old peers.
  peers_ = std::move(current.Value());
  return {};
}
