/*
 * Turns received files into desktop notices, spaced by a single-shot timer. While it is idle,
 * FileReceived shows a file at once and starts it; while it runs, files are only counted and the
 * last one kept. When it fires, ShowGathered tells them together and restarts it, or leaves it
 * idle if none came.
 */
#include "server/notifier.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QVariantMap>

#include "common/ui/marked_name.h"

namespace {

const QString Service = QStringLiteral("org.freedesktop.Notifications");

// A service that is not running counts as absent, even where the bus could start it on demand.
bool ServiceRunning(const QDBusConnection& bus) {
  return bus.isConnected() && bus.interface() != nullptr &&
         bus.interface()->isServiceRegistered(Service).value();
}

// What a notice keeps of a name to tell it later: all that it can show.
std::string_view Shown(std::string_view name) { return name.substr(0, MarkedNameBytes); }

// The isolate keeps right-to-left characters in the folder from reordering the text around it.
QString Isolated(const QString& text) {
  return QChar(0x2068) + text + QChar(0x2069);  // FSI, PDI
}

// `others` leaves out the named file: three gathered files give the last name and " and 2 more".
QString Body(std::string_view name, std::size_t others, const QString& folder) {
  QString body = MarkedName(name, NameForm::Markup);
  if (others > 0) body += QStringLiteral(" and %1 more").arg(others);
  return body + QStringLiteral(" → ") + Isolated(folder.toHtmlEscaped());
}

}  // namespace

void DesktopNotifier::Show(const Notice& notice) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!ServiceRunning(bus)) return;
  QDBusMessage notify = QDBusMessage::createMethodCall(
      Service, QStringLiteral("/org/freedesktop/Notifications"), Service, QStringLiteral("Notify"));
  // Id 0 replaces no earlier notice; timeout -1 leaves the expiry to the service.
  notify << QStringLiteral("Server") << uint(0) << QStringLiteral("org.linetransfer.Server")
         << notice.summary << notice.body << QStringList() << QVariantMap() << int(-1);
  // No answer is awaited: a slow notification daemon must not hold up the window.
  bus.call(notify, QDBus::NoBlock);
}

FileNotices::FileNotices(std::unique_ptr<Notifier> notifier, std::chrono::milliseconds quiet)
    : notifier_(std::move(notifier)) {
  quiet_.setSingleShot(true);
  quiet_.setInterval(quiet);
  QObject::connect(&quiet_, &QTimer::timeout, [this] { ShowGathered(); });
}

void FileNotices::FileReceived(std::string_view name, const QString& folder) {
  if (quiet_.isActive()) {
    ++gathered_;
    lastName_ = Shown(name);
    lastFolder_ = folder;
    return;
  }
  notifier_->Show({QStringLiteral("File received"), Body(name, 0, folder)});
  quiet_.start();
}

void FileNotices::ShowGathered() {
  if (gathered_ == 0) return;
  const QString summary = gathered_ == 1 ? QStringLiteral("File received")
                                         : QStringLiteral("%1 files received").arg(gathered_);
  notifier_->Show({summary, Body(lastName_, gathered_ - 1, lastFolder_)});
  gathered_ = 0;
  // Restarted here too, so a file right after this notice is gathered, not shown.
  quiet_.start();
}
