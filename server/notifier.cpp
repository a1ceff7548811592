#include "notifier.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QVariantMap>

namespace {

const QString Service = QStringLiteral("org.freedesktop.Notifications");

bool ServiceRunning(const QDBusConnection& bus) {
  return bus.isConnected() && bus.interface() != nullptr &&
         bus.interface()->isServiceRegistered(Service).value();
}

}  // namespace

void DesktopNotifier::FileReceived(const QString& name, const QString& folder) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!ServiceRunning(bus)) return;
  QDBusMessage notify = QDBusMessage::createMethodCall(
      Service, QStringLiteral("/org/freedesktop/Notifications"), Service, QStringLiteral("Notify"));
  // Plain text: a file name from a peer must not be read as markup by the notice.
  const QString body = (name + QStringLiteral(" → ") + folder).toHtmlEscaped();
  notify << QStringLiteral("Server") << uint(0) << QStringLiteral("org.linetransfer.Server")
         << QStringLiteral("File received") << body << QStringList() << QVariantMap() << int(-1);
  // No answer is awaited: a slow notification daemon must not hold up the window.
  bus.call(notify, QDBus::NoBlock);
}
