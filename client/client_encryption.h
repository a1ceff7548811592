#pragma once
// What the Client window encrypts with: the lock (lock_toggle.h), the keys, the Client's own
// and those it has pinned (ServerTrust, loaded once, with the window), the Host box's menu
// that shows and forgets them (host_box_menu.h), and the question whether to trust a Server
// (server_trust_prompt.h). Window thread only.
#include <memory>
#include <optional>
#include <string>

#include "client/core/sender_thread.h"
#include "client/core/server_key.h"
#include "client/server_trust_prompt.h"
#include "common/core/status.h"

class FoundServersModel;
class LockToggle;
class QAction;
class QLineEdit;
class ServerTrust;

class ClientEncryption {
public:
  // lockButton is the window's checkable lock; it, the boxes and found must outlive this.
  // The found Servers whose keys are pinned are marked so from now on.
  ClientEncryption(QAction* lockButton, QLineEdit* hostBox, QLineEdit* portBox,
                   FoundServersModel& found);
  ~ClientEncryption();
  ClientEncryption(const ClientEncryption&) = delete;
  ClientEncryption& operator=(const ClientEncryption&) = delete;

  // Instead of the dialog, for tests.
  void SetTrustPrompt(TrustPromptFunction prompt);

  // How the next connect to host:port goes: none while the lock is off for it, which is
  // plain; why it cannot be encrypted, for the error box.
  [[nodiscard]] StatusOr<std::optional<SenderThread::Encryption>> ForConnect(
      const std::string& host, const std::string& port) const;
  // Asks whether to trust the key the Server of `job` showed, and pins it for its host and
  // port when the user does: whether they did. The question runs an event loop of its own.
  [[nodiscard]] bool AskTrust(QWidget* parent, const SenderThread::ConnectJob& job,
                              const ServerKey& server);

private:
  std::unique_ptr<ServerTrust> trust_;
  std::unique_ptr<LockToggle> lock_;
  TrustPromptFunction ask_ = &AskTrustInDialog;
};
