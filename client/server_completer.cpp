#include "client/server_completer.h"

#include <QAbstractItemView>
#include <QKeyEvent>
#include <QLineEdit>

#include "client/found_servers_model.h"

ServerCompleter::ServerCompleter(FoundServersModel* servers, QLineEdit* hostBox, QLineEdit* portBox)
    : QCompleter(servers, hostBox), hostBox_(hostBox), portBox_(portBox) {
  setCaseSensitivity(Qt::CaseInsensitive);
  setFilterMode(Qt::MatchContains);
  setCompletionMode(QCompleter::PopupCompletion);
  popup()->setAccessibleName(QStringLiteral("Servers found on the local network"));
  hostBox_->setCompleter(this);
  // Also when an entry is only highlighted, since the host box then shows its address.
  connect(this, qOverload<const QModelIndex&>(&QCompleter::highlighted), this,
          &ServerCompleter::FillPort);
  connect(this, qOverload<const QModelIndex&>(&QCompleter::activated), this,
          &ServerCompleter::FillPort);
  hostBox_->installEventFilter(this);
}

QString ServerCompleter::pathFromIndex(const QModelIndex& index) const {
  return index.data(FoundServersModel::AddressRole).toString();
}

void ServerCompleter::FillPort(const QModelIndex& index) {
  const QString port = index.data(FoundServersModel::PortRole).toString();
  if (!port.isEmpty()) portBox_->setText(port);
}

// A line edit opens its completer only on typing; Down in the box lists every server found,
// whatever the box holds.
bool ServerCompleter::eventFilter(QObject* watched, QEvent* event) {
  if (watched == hostBox_ && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Down && !popup()->isVisible() &&
      model()->rowCount() > 0) {
    DropDownAll();
    return true;
  }
  return QCompleter::eventFilter(watched, event);
}

void ServerCompleter::DropDownAll() {
  setCompletionPrefix(QString());
  complete();
}
