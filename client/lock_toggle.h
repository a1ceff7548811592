#pragma once
// The lock button: checked when the next connect to the host and port in the boxes is
// encrypted, as EncryptionChoice decides for them from what the user chose, the keys pinned
// and the Servers found, and shown anew whenever one of those changes; its tooltip says
// which way the next connect goes. A click is the user's choice for that host and port.
// Window thread only.
#include <QObject>
#include <QString>

#include <memory>

class EncryptionChoice;
class FoundServersModel;
class QAction;
class QLineEdit;
class ServerTrust;

class LockToggle : public QObject {
  Q_OBJECT
public:
  // The button's accessible name, which its tooltip starts with.
  static constexpr char Hint[] = "Encrypt the connection";

  // button is checkable; it, the boxes, trust and found must outlive this object.
  LockToggle(QAction* button, QLineEdit* hostBox, QLineEdit* portBox, const ServerTrust& trust,
             const FoundServersModel& found, std::unique_ptr<EncryptionChoice> choice);
  ~LockToggle() override;

  [[nodiscard]] bool On() const;
  // "host:port" as typed in the boxes, as a connect names it.
  [[nodiscard]] QString Endpoint() const;
  // A key was pinned or forgotten: shown anew.
  void Refresh();
  // The user trusted the Server at endpoint, or forgot its key to trust a new one: its
  // connects stay encrypted until the user turns the lock off for it.
  void KeepOn(const QString& endpoint);

private:
  // A Server found at the typed host and port says that it encrypts.
  [[nodiscard]] bool SaysItEncrypts() const;
  QAction* button_;
  QLineEdit* hostBox_;
  QLineEdit* portBox_;
  const ServerTrust& trust_;
  const FoundServersModel& found_;
  std::unique_ptr<EncryptionChoice> choice_;
};
