#include "client/server_completer.h"

#include <QAbstractItemView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollBar>

#include <algorithm>

#include "client/found_servers_model.h"

ServerCompleter::ServerCompleter(FoundServersModel* servers, QLineEdit* hostBox, QLineEdit* portBox)
    : QCompleter(servers, hostBox), hostBox_(hostBox), portBox_(portBox) {
  setCaseSensitivity(Qt::CaseInsensitive);
  setFilterMode(Qt::MatchContains);
  setCompletionMode(QCompleter::PopupCompletion);
  popup()->setAccessibleName(QStringLiteral("Servers found on the local network"));
  // The list is a window of its own and would take the desktop's font, not the form's.
  popup()->setFont(hostBox_->font());
  connect(servers, &QAbstractItemModel::rowsInserted, this, &ServerCompleter::FitListWidth);
  connect(servers, &QAbstractItemModel::dataChanged, this, &ServerCompleter::FitListWidth);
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

// As wide as its widest entry, which says much more than the host box is wide for; Qt sets the
// list to the box's width, and a minimum overrides that.
void ServerCompleter::FitListWidth() {
  const QFontMetrics metrics(popup()->font());
  int widest = 0;
  for (int row = 0; row < model()->rowCount(); ++row)
    widest = std::max(widest, metrics.horizontalAdvance(model()->index(row, 0).data().toString()));
  const int margins = 2 * popup()->frameWidth() + popup()->verticalScrollBar()->sizeHint().width() +
                      metrics.averageCharWidth() * 2;
  popup()->setMinimumWidth(widest + margins);
}

void ServerCompleter::FillPort(const QModelIndex& index) {
  const QString port = index.data(FoundServersModel::PortRole).toString();
  if (!port.isEmpty()) portBox_->setText(port);
}

// A line edit opens its completer only on typing; Down in the box lists every server found,
// whatever the box holds. Return in the list takes the entry and ends there: QCompleter would
// hand the key on to the box, whose Return connects, and choosing by keyboard would do more
// than a click does.
bool ServerCompleter::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return QCompleter::eventFilter(watched, event);
  const int key = static_cast<QKeyEvent*>(event)->key();
  if (watched == hostBox_ && key == Qt::Key_Down && !popup()->isVisible() &&
      model()->rowCount() > 0) {
    DropDownAll();
    return true;
  }
  if (watched == popup() && (key == Qt::Key_Return || key == Qt::Key_Enter) &&
      popup()->isVisible() && popup()->currentIndex().isValid()) {
    Choose(popup()->currentIndex());
    return true;
  }
  return QCompleter::eventFilter(watched, event);
}

void ServerCompleter::Choose(const QModelIndex& index) {
  popup()->hide();
  hostBox_->setText(pathFromIndex(index));
  FillPort(index);
}

void ServerCompleter::DropDownAll() {
  setCompletionPrefix(QString());
  complete();
}
