#pragma once
// The host box's list of the Servers found on the local network. It drops down as the user
// types (any part of a name, host or address matches, never an entry's marks) or presses Down
// (every server found), and choosing an entry, by mouse or by keyboard, puts the server's IPv4
// address into the host box and its port into the port box. The host box stays a plain line
// edit. Window thread only.
#include <QCompleter>

class FoundServersModel;
class QLineEdit;

class ServerCompleter : public QCompleter {
  Q_OBJECT
public:
  // Sets itself as hostBox's completer; both boxes must outlive it.
  ServerCompleter(FoundServersModel* servers, QLineEdit* hostBox, QLineEdit* portBox);

  // What a chosen entry puts into the host box: the address, not the row's text.
  [[nodiscard]] QString pathFromIndex(const QModelIndex& index) const override;

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void FitListWidth();
  void FillPort(const QModelIndex& index);
  void Choose(const QModelIndex& index);
  void DropDownAll();

  QLineEdit* hostBox_;
  QLineEdit* portBox_;
};
