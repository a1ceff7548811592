#pragma once
// The Servers found on the local network, one row each, for the host box's completer: the
// row shows the name, the host and where it listens; the address and the port are roles of
// their own, and a screen reader reads the row as a sentence. Window thread only.
#include <QAbstractListModel>

#include <vector>

#include "common/dnssd/found_server.h"

class FoundServersModel : public QAbstractListModel {
  Q_OBJECT
public:
  enum Role { AddressRole = Qt::UserRole + 1, PortRole };

  explicit FoundServersModel(QObject* parent = nullptr);

  // A server found again (the same key) replaces its row.
  void Add(const FoundServer& server);
  // Nothing when no row has the key.
  void Remove(const ServiceKey& key);
  // A Server found at host (its address or the name it announced) and port says that it
  // takes encrypted connections: a hint for the lock, never trust.
  [[nodiscard]] bool AdvertisesEncryption(const QString& host, const QString& port) const;

  [[nodiscard]] int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;

private:
  [[nodiscard]] int RowOf(const ServiceKey& key) const;

  std::vector<FoundServer> servers_;
};
