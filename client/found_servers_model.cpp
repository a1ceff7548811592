#include "client/found_servers_model.h"

#include <algorithm>
#include <tuple>

namespace {

// So many of a row's namesakes are named in it; a flood of them must not make it endless.
constexpr qsizetype ShownPlaces = 2;

QString Text(const std::string& text) { return QString::fromStdString(text); }

QString ReadingOf(const std::string& name) {
  return Text(name).normalized(QString::NormalizationForm_KC).toCaseFolded();
}

QString PlaceOf(const FoundServer& server) {
  return QStringLiteral("%1:%2").arg(Text(server.address), QString::number(server.port));
}

bool SamePlace(const FoundServer& a, const FoundServer& b) {
  return a.address == b.address && a.port == b.port;
}

// What the network announced, with every dot that could pass for the marks' separator made a
// plain full stop: a name such as "alice · known" must not read as a mark of ours.
QString Announced(const std::string& text) {
  QString shown = Text(text);
  for (const char16_t dot :
       {u'\u00B7', u'\u2022', u'\u2027', u'\u2219', u'\u22C5', u'\u30FB', u'\u2E31', u'\u0387',
        u'\u16EB', u'\u2981', u'\u25CF', u'\u26AB', u'\uFF65'})
    shown.replace(QChar(dot), QLatin1Char('.'));
  return shown;
}

QString Entry(const FoundServer& server) {
  // In one pass, so that a "%1" in an announced name stays as it is.
  return QStringLiteral("%1 (%2, %3:%4)")
      .arg(Announced(server.key.name), Announced(server.host), Text(server.address),
           QString::number(server.port));
}

}  // namespace

FoundServersModel::FoundServersModel(QObject* parent) : QAbstractListModel(parent) {}

bool FoundServersModel::ReadsBefore(const Row& a, const Row& b) { return a.reading < b.reading; }

// In the order of the names, so that the list stays put while servers come and go; namesakes
// by their places, so that those of one place stand together.
bool FoundServersModel::InOrder(const Row& a, const Row& b) {
  return std::tie(a.reading, a.server.address, a.server.port) <
         std::tie(b.reading, b.server.address, b.server.port);
}

void FoundServersModel::Add(const FoundServer& server) {
  Row added{server, ReadingOf(server.key.name)};
  const int row = RowOf(server.key);
  if (row < 0) return Insert(std::move(added));
  const std::size_t at = std::size_t(row);
  const bool staysInOrder = (at == 0 || !InOrder(added, rows_[at - 1])) &&
                            (at + 1 == rows_.size() || !InOrder(rows_[at + 1], added));
  if (!staysInOrder) {
    Remove(server.key);
    return Insert(std::move(added));
  }
  rows_[at] = std::move(added);
  // Its namesakes name its place, and its own row is among them.
  NamesakesChanged(rows_[at].reading);
}

void FoundServersModel::Insert(Row row) {
  const auto place = std::upper_bound(rows_.begin(), rows_.end(), row, InOrder);
  const int at = int(place - rows_.begin());
  const QString reading = row.reading;
  beginInsertRows(QModelIndex(), at, at);
  rows_.insert(place, std::move(row));
  endInsertRows();
  NamesakesChanged(reading);
}

void FoundServersModel::Remove(const ServiceKey& key) {
  const int row = RowOf(key);
  if (row < 0) return;
  const QString reading = rows_[std::size_t(row)].reading;
  beginRemoveRows(QModelIndex(), row, row);
  rows_.erase(rows_.begin() + row);
  endRemoveRows();
  NamesakesChanged(reading);
}

void FoundServersModel::SetKnown(KnownTest known) {
  known_ = std::move(known);
  if (!rows_.empty()) emit dataChanged(index(0), index(rowCount() - 1));
}

bool FoundServersModel::SaysItEncrypts(const QString& host, std::uint16_t port) const {
  const std::string typed = host.toStdString();
  return std::any_of(rows_.begin(), rows_.end(), [&](const Row& row) {
    return row.server.encrypts && row.server.port == port &&
           (row.server.address == typed || row.server.host == typed);
  });
}

void FoundServersModel::NamesakesChanged(const QString& reading) {
  const auto [first, last] =
      std::equal_range(rows_.begin(), rows_.end(), Row{{}, reading}, ReadsBefore);
  if (first == last) return;
  emit dataChanged(index(int(first - rows_.begin())), index(int(last - rows_.begin()) - 1));
}

int FoundServersModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(rows_.size());
}

QVariant FoundServersModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const std::size_t row = std::size_t(index.row());
  const FoundServer& server = rows_[row].server;
  const QString port = QString::number(server.port);
  switch (role) {
    case Qt::DisplayRole: {
      QString shown = Entry(server);
      for (const Mark& mark : MarksOf(row)) shown += QStringLiteral(" · ") + mark.shown;
      return shown;
    }
    case Qt::EditRole:
      return Entry(server);
    case Qt::AccessibleTextRole: {
      QString spoken =
          QStringLiteral("%1, on %2, address %3, port %4")
              .arg(Text(server.key.name), Text(server.host), Text(server.address), port);
      for (const Mark& mark : MarksOf(row)) spoken += QStringLiteral(", ") + mark.spoken;
      return spoken;
    }
    case Qt::ToolTipRole: {
      QString tip = QStringLiteral("Connect to %1:%2").arg(Text(server.address), port);
      for (const Mark& mark : MarksOf(row)) tip += QLatin1Char('\n') + mark.tip;
      return tip;
    }
    case AddressRole:
      return Text(server.address);
    case PortRole:
      return port;
    default:
      return {};
  }
}

std::vector<FoundServersModel::Mark> FoundServersModel::MarksOf(std::size_t row) const {
  const FoundServer& server = rows_[row].server;
  std::vector<Mark> marks;
  if (known_ && known_(server.address, server.port))
    marks.push_back(
        {QStringLiteral("known"), QStringLiteral("known"),
         QStringLiteral("Its key is known: a connection checks that it is still the same")});
  if (server.encrypts)
    marks.push_back({QStringLiteral("encrypts"), QStringLiteral("says it encrypts"),
                     QStringLiteral("It says it takes encrypted connections")});
  if (const QString places = NamesakesOf(row); !places.isEmpty())
    marks.push_back(
        {QStringLiteral("same name also at %1").arg(places),
         QStringLiteral("the same name also at %1").arg(places),
         QStringLiteral("The same name is announced at %1 too: only a known key tells them apart")
             .arg(places)});
  return marks;
}

QString FoundServersModel::NamesakesOf(std::size_t row) const {
  const Row& own = rows_[row];
  const auto [first, last] = std::equal_range(rows_.begin(), rows_.end(), own, ReadsBefore);
  QStringList places;
  // Rows at one place stand together, and a step to the next place is one search: a flood of
  // namesakes costs a few searches, however many rows they hold.
  for (auto at = first; at != last; at = std::upper_bound(at, last, *at, InOrder)) {
    if (SamePlace(at->server, own.server)) continue;
    if (places.size() == ShownPlaces)
      return places.join(QStringLiteral(", ")) + QStringLiteral(" and more");
    places.push_back(PlaceOf(at->server));
  }
  return places.join(QStringLiteral(", "));
}

int FoundServersModel::RowOf(const ServiceKey& key) const {
  const auto found = std::find_if(rows_.begin(), rows_.end(),
                                  [&](const Row& row) { return row.server.key == key; });
  return found == rows_.end() ? -1 : int(found - rows_.begin());
}
