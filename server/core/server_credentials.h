#pragma once
// What the Server encrypts with and whom it trusts, loaded once as it starts from its
// settings folder (config_folder.h): its own identity (server.key and server.crt, made on
// its first start), the TLS context over it, and the senders the user answered "Always"
// for (the trusted-clients file). What cannot be had is left out and said in a log line,
// and the Server goes on in plain: without its identity it refuses every handshake, without
// the file of trusted senders it asks about every encrypted sender and trusts none always.
//
// Made on one thread before the listener first starts; from then on its parts are read, and
// the trusted senders changed, from the sessions' threads.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/core/config_folder.h"
#include "common/core/fingerprint.h"
#include "common/core/tls_context.h"
#include "server/core/trusted_senders.h"

class ServerCredentials {
public:
  static constexpr std::string_view Role = "server";

  // commonName is what a certificate made now calls this Server (see Identity).
  explicit ServerCredentials(std::string_view commonName);
  ServerCredentials(const ServerCredentials&) = delete;
  ServerCredentials& operator=(const ServerCredentials&) = delete;

  // Each none when it could not be had; Problems says why.
  [[nodiscard]] const std::optional<ConfigFolder>& Folder() const { return folder_; }
  [[nodiscard]] const TlsContext* Tls() const { return tls_ ? &*tls_ : nullptr; }
  [[nodiscard]] const std::optional<Fingerprint>& OwnKey() const { return ownKey_; }
  [[nodiscard]] TrustedSenders* Trusted() const { return trusted_.get(); }
  // One "#" log line for each part that could not be had, or for what of it was not
  // understood, in the order they were loaded; none when all is well.
  [[nodiscard]] const std::vector<std::string>& Problems() const { return problems_; }

private:
  void LoadIdentity(const ConfigFolder& folder, std::string_view commonName);
  void LoadTrusted(const ConfigFolder& folder);

  std::optional<ConfigFolder> folder_;
  std::optional<TlsContext> tls_;
  std::optional<Fingerprint> ownKey_;
  std::unique_ptr<TrustedSenders> trusted_;
  std::vector<std::string> problems_;
};
