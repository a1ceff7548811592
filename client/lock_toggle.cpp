/*
 * Keeps the lock button in step with what EncryptionChoice decides for the typed endpoint. Edits
 * of either box, changes of the found Servers, clicks and KeepOn all end in Refresh, which sets
 * the checked state and the tooltip together. A click or KeepOn is first remembered in
 * EncryptionChoice, so that the Refresh after it takes it into account.
 */
#include "client/lock_toggle.h"

#include <QAction>
#include <QIcon>
#include <QLineEdit>

#include "client/core/server_trust.h"
#include "client/encryption_choice.h"
#include "client/found_servers_model.h"

LockToggle::LockToggle(QAction* button, QLineEdit* hostBox, QLineEdit* portBox,
                       const ServerTrust& trust, const FoundServersModel& found,
                       std::unique_ptr<EncryptionChoice> choice)
    : QObject(button),
      button_(button),
      hostBox_(hostBox),
      portBox_(portBox),
      trust_(trust),
      found_(found),
      choice_(std::move(choice)) {
  // Open while the next connect sends in plain, closed while it encrypts: at a glance.
  QIcon padlock(QStringLiteral(":/client/icons/lock-open.svg"));
  padlock.addFile(QStringLiteral(":/client/icons/lock.svg"), {}, QIcon::Normal, QIcon::On);
  button_->setIcon(padlock);
  // Unlike toggled, triggered is not emitted by setChecked, so the state a Refresh sets is not
  // remembered as the user's choice.
  connect(button_, &QAction::triggered, this, [this](bool checked) {
    choice_->Remember(Endpoint(), checked);
    Refresh();
  });
  connect(hostBox_, &QLineEdit::textChanged, this, [this] { Refresh(); });
  connect(portBox_, &QLineEdit::textChanged, this, [this] { Refresh(); });
  // A Server found, lost or changed may say otherwise of the host and port in the boxes.
  connect(&found_, &QAbstractItemModel::rowsInserted, this, [this] { Refresh(); });
  connect(&found_, &QAbstractItemModel::rowsRemoved, this, [this] { Refresh(); });
  connect(&found_, &QAbstractItemModel::dataChanged, this, [this] { Refresh(); });
  connect(&found_, &QAbstractItemModel::modelReset, this, [this] { Refresh(); });
  // No signal has fired yet, so the first state is set by hand.
  Refresh();
}

// Defined here, where the headers make EncryptionChoice complete, as unique_ptr needs in order to
// delete it.
LockToggle::~LockToggle() = default;

bool LockToggle::On() const { return button_->isChecked(); }

bool LockToggle::SaysItEncrypts() const {
  bool isNumber = false;
  const uint port = portBox_->text().toUInt(&isNumber);
  // The range is checked before the cast: 70000 parses as a uint but would be cut to port 4464.
  // Empty or non-numeric text gives false.
  return isNumber && port <= 0xFFFF && found_.SaysItEncrypts(hostBox_->text(), std::uint16_t(port));
}

QString LockToggle::Endpoint() const { return hostBox_->text() + ':' + portBox_->text(); }

void LockToggle::Refresh() {
  const QString endpoint = Endpoint();
  const bool pinned = trust_.MayBePinned(endpoint.toStdString());
  const bool on = choice_->Encrypts(endpoint, pinned, SaysItEncrypts());
  button_->setChecked(on);
  const QString shortcut = button_->shortcut().toString(QKeySequence::NativeText);
  button_->setToolTip(QString::fromLatin1(Hint) +
                      (on ? QStringLiteral(": on, the next connect is encrypted")
                          : QStringLiteral(": off, the next connect sends in plain")) +
                      QStringLiteral(" (") + shortcut + QStringLiteral(")"));
}

void LockToggle::KeepOn(const QString& endpoint) {
  choice_->Remember(endpoint, true);
  Refresh();
}
