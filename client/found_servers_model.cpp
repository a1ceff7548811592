#include "client/found_servers_model.h"

#include <algorithm>

namespace {

QString Text(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

FoundServersModel::FoundServersModel(QObject* parent) : QAbstractListModel(parent) {}

void FoundServersModel::Add(const FoundServer& server) {
  const int row = RowOf(server.key);
  if (row >= 0) {
    servers_[std::size_t(row)] = server;
    emit dataChanged(index(row), index(row));
    return;
  }
  // In the order of the names, so that the list stays put while servers come and go.
  const auto place = std::upper_bound(
      servers_.begin(), servers_.end(), server,
      [](const FoundServer& a, const FoundServer& b) { return a.key.name < b.key.name; });
  const int at = int(place - servers_.begin());
  beginInsertRows(QModelIndex(), at, at);
  servers_.insert(place, server);
  endInsertRows();
}

void FoundServersModel::Remove(const ServiceKey& key) {
  const int row = RowOf(key);
  if (row < 0) return;
  beginRemoveRows(QModelIndex(), row, row);
  servers_.erase(servers_.begin() + row);
  endRemoveRows();
}

bool FoundServersModel::AdvertisesEncryption(const QString& host, const QString& port) const {
  return std::any_of(servers_.begin(), servers_.end(), [&](const FoundServer& server) {
    return server.encrypts && QString::number(server.port) == port &&
           (Text(server.address) == host || Text(server.host) == host);
  });
}

int FoundServersModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(servers_.size());
}

QVariant FoundServersModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const FoundServer& server = servers_[std::size_t(index.row())];
  const QString port = QString::number(server.port);
  switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
      return QStringLiteral("%1 (%2, %3:%4)")
          .arg(Text(server.key.name), Text(server.host), Text(server.address), port);
    case Qt::AccessibleTextRole:
      return QStringLiteral("%1, on %2, address %3, port %4")
          .arg(Text(server.key.name), Text(server.host), Text(server.address), port);
    case Qt::ToolTipRole:
      return QStringLiteral("Connect to %1:%2").arg(Text(server.address), port);
    case AddressRole:
      return Text(server.address);
    case PortRole:
      return port;
    default:
      return {};
  }
}

int FoundServersModel::RowOf(const ServiceKey& key) const {
  const auto found = std::find_if(servers_.begin(), servers_.end(),
                                  [&](const FoundServer& server) { return server.key == key; });
  return found == servers_.end() ? -1 : int(found - servers_.begin());
}
