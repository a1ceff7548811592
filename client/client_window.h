#pragma once
// The Client window: connects to a server, has the typed line or a chosen file sent, and
// shows every step in its log and gauge. The sending itself is the core's (message_sender.h,
// file_sender.h), on a thread of its own. Files
// dropped on the window, or several chosen at once, are sent one after the other; the window
// shows a frame while files hover over it. A connect that fails says why beside
// the host box, and in its tooltip until a connect succeeds. A server that closes or resets
// an idle connection, or sends anything on it, is disconnected as by the connect button.
// While the window is open it browses the local network for Servers, which the host box's
// completer offers.
//
// The connection is the sender thread's (client/core/sender_thread.h): the window posts each
// connect, message and disconnect there and hears of it through its reporter, so the window
// stays responsive whatever the network does. One message is under way at a time; another
// asked for meanwhile is refused with a log line. Everything here runs on the window's thread.
#include <QSocketNotifier>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/core/message_sender.h"
#include "client/core/sender_thread.h"
#include "common/dnssd/service_browser.h"
#include "common/ui/program_window.h"

class Balloon;
class FoundServersModel;
class SenderReporter;
class QAction;
class DropHighlight;
class QDragEnterEvent;
class QDragLeaveEvent;
class QDropEvent;
class QLabel;
class QLineEdit;

class ClientWindow : public ProgramWindow {
  Q_OBJECT
  // Working(), for tests and benchmarks that drive the window by its controls.
  Q_PROPERTY(bool working READ Working)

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
  // A connect, a message or a disconnect posted to the sender thread has not yet ended.
  [[nodiscard]] bool Working() const { return pending_ > 0; }

signals:
  // The last step that was posted has ended: Working() is false again.
  void Idle();

public:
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

  void OnFirstShow() override;
  // Avahi's findings reach the host box's list through queued calls.
  void BrowseForServers();
  void ShowLineLength();
  void EnableSending(bool enabled);
  void ToggleConnection();
  void StartConnect();
  void Disconnect();
  // The number of a step posted to the sender thread; nothing, after an error box that says
  // why the thread could not be started.
  [[nodiscard]] std::optional<std::uint64_t> Posted(const StatusOr<std::uint64_t>& step);
  void ShowConnectionState();
  void ShowConnectResult(const ConnectResult& attempt);
  void StepEnded(const SenderThread::End& end);
  // The peer of the connection while no step runs.
  void WatchPeer(int descriptor);
  void PeerStirred();

  // A message may start: none is under way, else the log says which one is.
  [[nodiscard]] bool MayStartMessage();
  void SendLine();
  void ChooseAndSendFile();
  // Each on the connection the one before went on; a folder is passed over with a word.
  void SendFiles(const QStringList& fileNames, bool firstAsChosen, const char* notConnected);
  void SendDroppedFiles(const QStringList& fileNames);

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

  enum class Message { None, Line, File };

  QSocketNotifier peerWatch_{QSocketNotifier::Read};
  // What the window knows of the connection from the steps that have ended.
  bool connected_ = false;
  // The Connect under way and the host and port it was given; 0 when none.
  std::uint64_t connectStep_ = 0;
  std::string connectHost_;
  std::string connectPort_;
  Message message_ = Message::None;
  std::uint64_t messageStep_ = 0;
  int pending_ = 0;
  FileChooserFunction chooseFile_ = &ClientWindow::ChooseFilesInDialog;
  std::chrono::milliseconds connectLimit_{10000};
  // Ends before the list it reports to (a child of the window) goes.
  std::unique_ptr<ServiceBrowser> browser_;
  // The thread ends before its reporter, which ends before the window's log.
  std::unique_ptr<SenderReporter> senderReporter_;
  std::unique_ptr<SenderThread> sender_;
};
