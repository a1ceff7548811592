#pragma once
// The Host box's context menu: its standard entries, then this Client's own key, which goes
// to the clipboard when chosen (the user reads it out to, or pastes it for, a Server's
// user), and "Forget the key of host:port" for the host and port in the boxes while a key is
// pinned for them: the only way a Server whose key changed can be trusted again. Window
// thread only.
#include <QObject>

class LockToggle;
class QLineEdit;
class QPoint;
class ServerTrust;

class HostBoxMenu : public QObject {
  Q_OBJECT
public:
  // A child of hostBox; trust and lock must outlive it.
  HostBoxMenu(QLineEdit* hostBox, ServerTrust& trust, LockToggle& lock);

private:
  void Show(const QPoint& at);
  void Forget(const QString& endpoint);

  QLineEdit* hostBox_;
  ServerTrust& trust_;
  LockToggle& lock_;
};
