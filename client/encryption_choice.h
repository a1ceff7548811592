#pragma once
// Whether the next connect to a host and port is encrypted, as the lock shows it: what the
// user chose for them with a click, kept in client.conf (QSettings, INI) from one run to the
// next; else on where the Client has pinned their Server's key or a Server found there says
// that it takes encrypted connections, and off everywhere else, so that a plain peer gets
// exactly the bytes it always got. Window thread only.
#include <QString>

#include <memory>
#include <optional>
#include <string>

class QSettings;

class EncryptionChoice {
public:
  // Kept in that file; without one (no settings folder, where no key can be either), a click
  // is not kept.
  explicit EncryptionChoice(const std::optional<std::string>& file);
  ~EncryptionChoice();
  EncryptionChoice(const EncryptionChoice&) = delete;
  EncryptionChoice& operator=(const EncryptionChoice&) = delete;

  // `endpoint` is "host:port" as typed.
  [[nodiscard]] bool Encrypts(const QString& endpoint, bool pinned, bool advertised) const;
  void Remember(const QString& endpoint, bool encrypt);

private:
  std::unique_ptr<QSettings> settings_;
};
