/*
 * Gives each connect its answer on encryption and, when a Server's key is not pinned, puts the
 * question to the user. One ServerTrust serves the lock, the Host box's menu, the marks of found
 * Servers and both methods here, so a key pinned in AskTrust is what they all look up. They find
 * it by the text "host:port".
 */
#include "client/client_encryption.h"

#include <QLineEdit>

#include <utility>

#include "client/core/server_trust.h"
#include "client/encryption_choice.h"
#include "client/found_servers_model.h"
#include "client/host_box_menu.h"
#include "client/lock_toggle.h"
#include "common/core/config_folder.h"
#include "common/ui/error_box.h"

// The lock is built from *trust_, so trust_ must stay declared before lock_; it is then also
// destroyed after it.
ClientEncryption::ClientEncryption(QAction* lockButton, QLineEdit* hostBox, QLineEdit* portBox,
                                   FoundServersModel& found)
    : trust_(std::make_unique<ServerTrust>(ConfigFolder::Open())),
      lock_(std::make_unique<LockToggle>(
          lockButton, hostBox, portBox, *trust_, found,
          std::make_unique<EncryptionChoice>(trust_->SettingsFile()))) {
  new HostBoxMenu(hostBox, *trust_, *lock_);
  // Asked as the list shows, so that a key pinned or forgotten shows the next time.
  found.SetKnown([trust = trust_.get()](const std::string& host, std::uint16_t port) {
    return trust->IsPinned(host + ":" + std::to_string(port));
  });
}

ClientEncryption::~ClientEncryption() = default;

void ClientEncryption::SetTrustPrompt(TrustPromptFunction prompt) { ask_ = std::move(prompt); }

StatusOr<std::optional<SenderThread::Encryption>> ClientEncryption::ForConnect(
    const std::string& host, const std::string& port) const {
  // An empty optional inside an OK result means plain. A failure below comes back as a Status
  // instead, so that it cannot be taken for leave to send in plain.
  if (!lock_->On()) return std::optional<SenderThread::Encryption>();
  StatusOr<SenderThread::Encryption> encryption = trust_->ForConnect(host + ":" + port);
  if (!encryption.IsOk()) return encryption.GetStatus();
  return std::optional<SenderThread::Encryption>(std::move(encryption.Value()));
}

bool ClientEncryption::AskTrust(QWidget* parent, const SenderThread::ConnectJob& job,
                                const ServerKey& server) {
  // Taken from the job, not from the boxes, whose text may have changed since the connect was
  // posted.
  const std::string endpoint = job.host + ":" + job.port;
  if (!ask_(parent, {QString::fromStdString(server.name), QString::fromStdString(endpoint),
                     QString::fromStdString(server.key.Grouped())}))
    return false;
  // A pin that fails does not undo the user's yes: this connect still goes on.
  if (const Status kept = trust_->Pin(endpoint, server.key); !kept.IsOk())
    ErrorBox::Show(parent, "The Server's key cannot be kept, so the next connect asks again: " +
                               kept.Message());
  lock_->KeepOn(QString::fromStdString(endpoint));
  return true;
}
