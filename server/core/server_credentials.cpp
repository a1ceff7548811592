/*
 * Loads the credentials in one pass: the settings folder, then from it the identity with its TLS
 * context, and the trusted senders. A step that fails adds its log line and leaves its members
 * empty. Without the folder neither loader runs, but a failed identity does not keep the trusted
 * senders from loading.
 */
#include "server/core/server_credentials.h"

#include <utility>

#include "common/core/identity.h"
#include "common/core/known_peers.h"
#include "server/core/server_log_texts.h"

ServerCredentials::ServerCredentials(std::string_view commonName) {
  StatusOr<ConfigFolder> folder = ConfigFolder::Open();
  if (!folder.IsOk()) {
    problems_.push_back(server_log::CannotEncrypt(folder.GetStatus().Message()));
    return;
  }
  folder_ = std::move(folder.Value());
  LoadIdentity(*folder_, commonName);
  LoadTrusted(*folder_);
}

void ServerCredentials::LoadIdentity(const ConfigFolder& folder, std::string_view commonName) {
  const StatusOr<Identity> identity = Identity::LoadOrCreate(folder, Role, commonName);
  if (!identity.IsOk()) {
    problems_.push_back(server_log::CannotEncrypt(identity.GetStatus().Message()));
    return;
  }
  StatusOr<TlsContext> context = TlsContext::Make(TlsContext::Side::Server, identity.Value().Key(),
                                                  identity.Value().Certificate());
  if (!context.IsOk()) {
    problems_.push_back(server_log::CannotEncrypt(context.GetStatus().Message()));
    return;
  }
  // Set together with ownKey_ and only after both steps succeeded, so neither is there without the
  // other.
  tls_ = std::move(context.Value());
  ownKey_ = identity.Value().GetFingerprint();
}

void ServerCredentials::LoadTrusted(const ConfigFolder& folder) {
  StatusOr<std::unique_ptr<TrustedSenders>> trusted =
      TrustedSenders::Load(folder.File(KnownPeers::TrustedClientsName));
  if (!trusted.IsOk()) {
    problems_.push_back(server_log::CannotTrust(trusted.GetStatus().Message()));
    return;
  }
  trusted_ = std::move(trusted.Value());
  // Lines not understood are reported, yet the list stays in use.
  if (const std::size_t unread = trusted_->NotUnderstood(); unread > 0)
    problems_.push_back(server_log::TrustedNotUnderstood(trusted_->Path(), unread));
}
