#pragma once
// The Servers found on the local network, one row each, for the host box's completer: the
// row shows the name, the host and where it listens, then its marks; the address and the port
// are roles of their own, and a screen reader reads the row as a sentence. Window thread only.
//
// The marks, each after " · ": "known" where the Client knows the key of the Server at that
// address and port; "encrypts" where the Server says it takes encrypted connections, which any
// machine may say; "same name also at <address:port>, …" where rows at other places go by a
// name that reads the same (in any case, in any of Unicode's compatibility forms), so that a
// machine announcing the name of the user's own Server stands out beside it. Rows that read the
// same stand together, in the order of their addresses. The completer matches what the user
// types against the row without its marks (the edit role).
#include <QAbstractListModel>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/dnssd/found_server.h"

class FoundServersModel : public QAbstractListModel {
  Q_OBJECT
public:
  enum Role { AddressRole = Qt::UserRole + 1, PortRole };
  // Whether the key of the Server at host and port is known. The host is the row's address,
  // as choosing the row puts it into the host box; never the host name it announced, which
  // any machine may claim.
  using KnownTest = std::function<bool(const std::string& host, std::uint16_t port)>;

  explicit FoundServersModel(QObject* parent = nullptr);

  // A server found again (the same key) replaces its row.
  void Add(const FoundServer& server);
  // Nothing when no row has the key.
  void Remove(const ServiceKey& key);
  // Judges every row by it from now on, and marks them anew: call it again when a key was
  // pinned or forgotten. Until it is given, no Server is known.
  void SetKnown(KnownTest known);

  // Whether a Server found at host (its address, or the name it announced) and port says it
  // takes encrypted connections: a hint that turns the lock on, never trust.
  [[nodiscard]] bool SaysItEncrypts(const QString& host, std::uint16_t port) const;

  [[nodiscard]] int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;

private:
  struct Row {
    FoundServer server;
    QString reading;  // the name as a reader tells names apart
  };
  // What a row says beyond its entry: as shown, as read aloud, and as its tooltip's line.
  struct Mark {
    QString shown, spoken, tip;
  };

  [[nodiscard]] static bool ReadsBefore(const Row& a, const Row& b);
  [[nodiscard]] static bool InOrder(const Row& a, const Row& b);
  [[nodiscard]] int RowOf(const ServiceKey& key) const;
  void Insert(Row row);
  [[nodiscard]] std::vector<Mark> MarksOf(std::size_t row) const;
  // The other places of rows that read the same, the first few of them; empty when none.
  [[nodiscard]] QString NamesakesOf(std::size_t row) const;
  // The marks of the rows of that reading change with the rows that come and go beside them.
  void NamesakesChanged(const QString& reading);

  std::vector<Row> rows_;
  KnownTest known_;
};
