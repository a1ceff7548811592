#pragma once
// The senders the Server lets write without asking: the keys the user answered "Always"
// for, kept in the trusted-clients file beside its identity (see KnownPeers), under the name
// each sender gave. What a sender's key and name make of it is one Verdict, so that every
// session judges alike.
//
// Thread rules: any thread, several sessions at once; the file is read again before each
// change, so that what another Server in the same folder trusted meanwhile stays.
#include <cstddef>
#include <memory>
#include <string>

#include "common/core/fingerprint.h"
#include "common/core/known_peers.h"
#include "common/core/mutex.h"
#include "common/core/status.h"

class TrustedSenders {
public:
  enum class Verdict {
    Trusted,     // its key is trusted, under whatever name
    KeyChanged,  // its name is trusted with another key: it is not who it says
    Unknown,     // neither its key nor its name
  };
  struct Judgement {
    Verdict verdict = Verdict::Unknown;
    // The name the key is trusted under, for Trusted.
    std::string trustedAs;
  };

  // The file at path as it is now (none: nobody is trusted yet); why not when it cannot be
  // read or is too large, and then it is never written over.
  [[nodiscard]] static StatusOr<std::unique_ptr<TrustedSenders>> Load(const std::string& path);

  [[nodiscard]] Judgement Judge(const std::string& name, const Fingerprint& key) const;
  // Trusts key under name from now on, and keeps it in the file.
  [[nodiscard]] Status Trust(const std::string& name, const Fingerprint& key);
  // The file's lines that do not read as a sender, as it was last read.
  [[nodiscard]] std::size_t NotUnderstood() const;
  [[nodiscard]] const std::string& Path() const { return path_; }

private:
  explicit TrustedSenders(KnownPeers peers) : path_(peers.Path()), peers_(std::move(peers)) {}

  const std::string path_;
  mutable Mutex mutex_;
  KnownPeers peers_ GUARDED_BY(mutex_);
};
