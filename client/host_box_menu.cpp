/*
 * Builds the Host box's context menu afresh on each request, so that its entries show the key and
 * endpoint of that moment. The entries' handlers run while Show is still inside exec. Forgetting a
 * key goes through ServerTrust first and then LockToggle, which remembers encryption for that
 * endpoint.
 */
#include "client/host_box_menu.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>

#include <memory>

#include "client/core/client_log_texts.h"
#include "client/core/server_trust.h"
#include "client/lock_toggle.h"
#include "common/ui/control_names.h"
#include "common/ui/error_box.h"

namespace names = control_name::client;

HostBoxMenu::HostBoxMenu(QLineEdit* hostBox, ServerTrust& trust, LockToggle& lock)
    : QObject(hostBox), hostBox_(hostBox), trust_(trust), lock_(lock) {
  hostBox_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(hostBox_, &QWidget::customContextMenuRequested, this, &HostBoxMenu::Show);
}

void HostBoxMenu::Show(const QPoint& at) {
  // Qt hands ownership to the caller, so the menu goes once exec has returned.
  const std::unique_ptr<QMenu> menu(hostBox_->createStandardContextMenu());
  menu->setObjectName(QString::fromLatin1(names::HostMenu));
  menu->addSeparator();
  const StatusOr<Fingerprint> own = trust_.OwnKey();
  const QString key = own.IsOk() ? QString::fromStdString(own.Value().Grouped()) : QString();
  QAction* ownKey =
      menu->addAction(own.IsOk() ? QStringLiteral("This Client's key: ") + key
                                 : QStringLiteral("This Client has no key: ") +
                                       QString::fromStdString(own.GetStatus().Message()));
  ownKey->setObjectName(QString::fromLatin1(names::OwnKeyEntry));
  ownKey->setEnabled(own.IsOk());
  // Without a key the entry is disabled, so the clipboard is not overwritten with the empty text.
  connect(ownKey, &QAction::triggered, this, [key] { QGuiApplication::clipboard()->setText(key); });

  const QString endpoint = lock_.Endpoint();
  QAction* forget = menu->addAction(QString::fromLatin1(client_log::ForgetKeyOf) + endpoint);
  forget->setObjectName(QString::fromLatin1(names::ForgetKeyEntry));
  forget->setEnabled(trust_.MayBePinned(endpoint.toStdString()));
  // The endpoint is captured by value: the key forgotten is the one the entry names, whatever the
  // boxes hold by then.
  connect(forget, &QAction::triggered, this, [this, endpoint] { Forget(endpoint); });
  menu->exec(hostBox_->mapToGlobal(at));
}

// A key is forgotten for a new one to be trusted: the next connect asks for it, encrypted.
void HostBoxMenu::Forget(const QString& endpoint) {
  const StatusOr<bool> forgotten = trust_.Forget(endpoint.toStdString());
  if (!forgotten.IsOk()) ErrorBox::Show(hostBox_->window(), forgotten.GetStatus().Message());
  // Reached after a failure too; it comes last because its Refresh asks trust_ again whether a key
  // is pinned.
  lock_.KeepOn(endpoint);
}
