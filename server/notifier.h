#pragma once
// Tells the user that a file has arrived while they look elsewhere. The window talks to
// this interface only, so tests put a recording one in its place. Window thread only.
#include <QString>

class Notifier {
public:
  virtual ~Notifier() = default;
  // The file `name` now lies in the folder `folder` (an absolute path).
  virtual void FileReceived(const QString& name, const QString& folder) = 0;
};

// The desktop's notification service (freedesktop Notifications over the session bus).
// Where the desktop has none, or there is no session bus, it shows nothing and says nothing.
class DesktopNotifier final : public Notifier {
public:
  void FileReceived(const QString& name, const QString& folder) override;
};
