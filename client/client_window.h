#pragma once
// The Client window: connects to a server, has the typed line or a chosen file sent, and
// shows every job in its log and gauge. Files dropped on the window (file_drop_target.h), or
// several chosen at once, are sent one after the other. A connect that fails says why beside
// the host box (connect_failure_note.h). A server that closes or resets an idle connection,
// or sends anything on it, is disconnected as by the connect button. While the window is
// open it browses the local network for Servers, which the host box's completer offers
// (found_servers_browser.h).
//
// The lock after the toolbar's buttons says whether the next connect is encrypted; an
// encrypted connect to a Server whose key is not pinned asks the user whether to trust it
// before anything is sent (client_encryption.h).
//
// The connection is the sender thread's (client/core/sender_thread.h): the window posts each
// connect, message and disconnect there and hears of its end through its WindowReports, so
// the window stays responsive whatever the network does. One message is under way at a time;
// another asked for meanwhile is refused with a log line. Everything here runs on the
// window's thread.
#include <chrono>
#include <functional>
#include <memory>

#include "client/core/sender_thread.h"
#include "client/file_dialog.h"
#include "client/idle_peer_watch.h"
#include "client/server_trust_prompt.h"
#include "common/ui/program_window.h"
#include "common/ui/window_reports.h"

class ClientEncryption;
class ConnectFailureNote;
class FoundServersBrowser;
class QAction;
class QLabel;
class QLineEdit;

class ClientWindow : public ProgramWindow {
  Q_OBJECT
  // Working(), for tests and benchmarks that drive the window by its controls.
  Q_PROPERTY(bool working READ Working)

public:
  // Asks the user for the files to send, in the order they go; none when the user cancels.
  // ChooseFilesInDialog unless a test says otherwise.
  using FileChooserFunction = std::function<QStringList(QWidget* parent)>;

  explicit ClientWindow(QWidget* parent = nullptr);
  // Releases the connection, silently, and waits for the sender thread to end.
  ~ClientWindow() override;

  // Seams for tests: the chooser instead of the open-file dialog, the question whether to
  // trust a Server, and how long a connect may take, its handshake included, before it is
  // given up (10 s).
  void SetFileChooser(FileChooserFunction chooser);
  void SetTrustPrompt(TrustPromptFunction prompt);
  void SetConnectLimit(std::chrono::milliseconds limit);
  // A job posted to the sender thread has not yet ended.
  [[nodiscard]] bool Working() const { return sender_.Working(); }

signals:
  // The last job that was posted has ended: Working() is false again.
  void Idle();

protected:
  void closeEvent(QCloseEvent* event) override;

private:
  // The connection the window holds, as the ends of its jobs tell it.
  enum class Link {
    None,
    Connecting,
    Connected,
    // A transfer's failure ended it: the controls stay as they were, and the next press of
    // the connect button connects anew.
    Lost,
  };
  enum class Message { None, Line, File };

  void CreateToolBar();
  void CreateEdits();

  void OnFirstShow() override;
  void ShowLineLength();
  void EnableSending(bool enabled);
  void ToggleConnection();
  void StartConnect();
  // A connect that could not be posted: why, in the error box.
  void RefuseConnect(const Status& why);
  void Disconnect();
  void ShowConnectionState();
  void JobEnded(const SenderThread::End& end);
  void ConnectEnded(const SenderThread::End& end);
  // The connect's Server showed a key that is not pinned: the user trusts it, or the
  // connection goes.
  void AskTrust(const SenderThread::End& end);
  // The peer of the connection stirred while no job ran.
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
  QAction* lockButton_ = nullptr;
  QLineEdit* hostBox_ = nullptr;
  QLineEdit* portBox_ = nullptr;
  QLineEdit* lineBox_ = nullptr;
  // The line's length in bytes, and in bytes on the wire.
  QLabel* lengthCaption_ = nullptr;
  QLabel* bytesCaption_ = nullptr;
  std::unique_ptr<ConnectFailureNote> failureNote_;
  std::unique_ptr<FoundServersBrowser> foundServers_;
  std::unique_ptr<ClientEncryption> encryption_;

  IdlePeerWatch peerWatch_{[this] { PeerStirred(); }};
  Link link_ = Link::None;
  SenderThread::Connection connection_ = 0;
  Message message_ = Message::None;
  FileChooserFunction chooseFile_ = &ChooseFilesInDialog;
  std::chrono::milliseconds connectLimit_{10000};
  // The thread ends before the reports it makes, which end before the window's log.
  WindowReports<SenderThread::End> reports_;
  SenderThread sender_{reports_};
};
