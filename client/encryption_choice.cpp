/*
 * Asks the stored choice first and the two hints only when there is none; without a file settings_
 * stays null and Remember does nothing.
 */
#include "client/encryption_choice.h"

#include <QSettings>

namespace {

// QSettings escapes in the file what a key's text holds.
QString Key(const QString& endpoint) { return QStringLiteral("encrypt/") + endpoint; }

}  // namespace

EncryptionChoice::EncryptionChoice(const std::optional<std::string>& file)
    : settings_(
          file ? std::make_unique<QSettings>(QString::fromStdString(*file), QSettings::IniFormat)
               : nullptr) {}
EncryptionChoice::~EncryptionChoice() = default;

bool EncryptionChoice::Encrypts(const QString& endpoint, bool pinned, bool advertised) const {
  const QVariant chosen = settings_ ? settings_->value(Key(endpoint)) : QVariant();
  // A stored false is valid too, so a lock turned off stays off even where pinned is true.
  return chosen.isValid() ? chosen.toBool() : pinned || advertised;
}

void EncryptionChoice::Remember(const QString& endpoint, bool encrypt) {
  if (!settings_) return;
  settings_->setValue(Key(endpoint), encrypt);
  // Writes the choice out now instead of at some later turn of the event loop.
  settings_->sync();
}
