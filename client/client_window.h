#pragma once
// The Client window: connects to a server, has the typed line or a chosen file sent, and
// shows every step in its log and gauge. The sending itself is the core's (message_sender.h,
// file_sender.h); the window handles its events while a send or a connect waits. Files
// dropped on the window, or several chosen at once, are sent one after the other; the window
// shows a frame while files hover over it. A connect that fails says why beside
// the host box, and in its tooltip until a connect succeeds. A server that closes or resets
// an idle connection, or sends anything on it, is disconnected as by the connect button.
// While the window is open it browses the local network for Servers, which the host box's
// completer offers. Everything here runs on the window's thread.
#include <QSocketNotifier>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "client/core/message_sender.h"
#include "client/core/send_events.h"
#include "client/event_pump.h"
#include "common/core/connection.h"
#include "common/dnssd/service_browser.h"
#include "common/ui/form_base.h"

class Balloon;
class FoundServersModel;
class QAction;
class DropHighlight;
class QDragEnterEvent;
class QDragLeaveEvent;
class QDropEvent;
class QLabel;
class QLineEdit;

class ClientWindow : public FormBase {
  Q_OBJECT
public:
  // Asks the user for the files to send, in the order they go; none when the user cancels.
  using FileChooserFunction = std::function<QStringList(QWidget* parent)>;
  // The system's open-file dialog: existing files, several at a time, hidden files listed,
  // and no FIFO, socket or device. It opens in the folder the last chosen file came from,
  // for as long as the program runs, and first in the working directory.
  [[nodiscard]] static QStringList ChooseFilesInDialog(QWidget* parent);

  explicit ClientWindow(QWidget* parent = nullptr);
  ~ClientWindow() override;

  // Seams for tests: the chooser instead of the open-file dialog, and how long a connect may
  // take before it is given up, silently (10 s).
  void SetFileChooser(FileChooserFunction chooser);
  void SetConnectLimit(std::chrono::milliseconds limit);

protected:
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  // The log and the boxes take dropped text as an edit of their own; dropped files are the
  // window's, wherever on it they land.
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void CreateToolBar();
  void CreateEdits();

  void FirstShown() override;
  // Avahi's findings reach the host box's list through queued calls.
  void BrowseForServers();
  void ShowLineLength();
  void EnableSending(bool enabled);
  void ToggleConnection();
  // The result of the connect it started; nothing when it disconnected or took one back.
  [[nodiscard]] std::optional<ConnectResult> ConnectOrDisconnect();
  void ShowConnectionState();
  void ShowConnectResult(const std::optional<ConnectResult>& attempt);
  void LogConnected();
  void LogDisconnected();
  // The peer of the connection while no message is under way.
  void WatchPeer();
  void PeerStirred();
  // After a message, whose sends had the peer to themselves while it was under way.
  void ResumePeerWatch();

  void SendLineUnlessBusy();
  void SendLine();
  void ChooseAndSendFile();
  // What a chosen or dropped file goes through: its log line, then the sending.
  void SendChosenFile(const QString& fileName);
  // Each on the connection the one before went on; once it has ended, the rest are not
  // sent and `notConnected` says so.
  void SendFiles(const QStringList& fileNames, const char* notConnected);
  void SendDroppedFiles(const QStringList& fileNames);
  // Display, Progress and the event pump, for the core that sends.
  [[nodiscard]] SendEvents Events();

  QAction* connectButton_ = nullptr;
  QAction* sendLineButton_ = nullptr;
  QAction* sendFileButton_ = nullptr;
  QLineEdit* hostBox_ = nullptr;
  QLineEdit* portBox_ = nullptr;
  QLineEdit* lineBox_ = nullptr;
  // The line's length in bytes, and in bytes on the wire.
  QLabel* lengthCaption_ = nullptr;
  QLabel* bytesCaption_ = nullptr;
  Balloon* hostBalloon_ = nullptr;
  FoundServersModel* foundServers_ = nullptr;
  DropHighlight* dropHighlight_ = nullptr;

  TcpConnection connection_;
  // Declared after the connection, so that it goes before the socket it watches.
  QSocketNotifier peerWatch_{QSocketNotifier::Read};
  EventPump pump_;
  MessageSender sender_;
  FileChooserFunction chooseFile_ = &ClientWindow::ChooseFilesInDialog;
  std::chrono::milliseconds connectLimit_{10000};
  // Ends before the list it reports to (a child of the window) goes.
  std::unique_ptr<ServiceBrowser> browser_;
};
