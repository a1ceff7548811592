#pragma once
// The Client window: connects to a server, has the typed line or a chosen file sent, and
// shows every step in its log and gauge. The sending itself is the core's (message_sender.h,
// file_sender.h); the window handles its events while a send or a connect waits. Files
// dropped on the window are sent as a chosen one is. A connect that fails says why beside
// the host box, and in its tooltip until a connect succeeds. Everything here runs on the
// window's thread.
#include <chrono>
#include <functional>
#include <optional>

#include "connection.h"
#include "event_pump.h"
#include "form_base.h"
#include "message_sender.h"
#include "send_events.h"

class Balloon;
class QAction;
class QDragEnterEvent;
class QDropEvent;
class QLabel;
class QLineEdit;

class ClientWindow : public FormBase {
  Q_OBJECT
public:
  // Asks the user for a file to send; an empty text when the user cancels.
  using FileChooserFunction = std::function<QString(QWidget* parent)>;
  // The system's open-file dialog: an existing file, hidden files listed.
  [[nodiscard]] static QString OpenDialog1(QWidget* parent);

  explicit ClientWindow(QWidget* parent = nullptr);
  ~ClientWindow() override;

  // Seams for tests: the chooser instead of the open-file dialog, and how long a connect may
  // take before it is given up, silently (10 s).
  void SetFileChooser(FileChooserFunction chooser);
  void SetConnectLimit(std::chrono::milliseconds limit);

protected:
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  // The log and the boxes take dropped text as an edit of their own; dropped files are the
  // window's, wherever on it they land.
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void CreateToolBar();
  void CreateEdits();

  void FormShow() override;
  void FormClose();
  void EditLineChange();
  void Controls(bool enabled);
  void ButtonConnectClick();
  // The result of the connect it started; nothing when it disconnected or took one back.
  [[nodiscard]] std::optional<ConnectResult> ConnectOrDisconnect();
  void ShowConnectionState();
  void ShowConnectResult(const std::optional<ConnectResult>& attempt);
  void TcpClient1Connect();
  void TcpClient1Disconnect();

  void ButtonSendLineClick();
  void SendLine();
  void ButtonSendFileClick();
  // What a chosen or dropped file goes through: its log line, then the sending.
  void SendChosenFile(const QString& fileName);
  void SendDroppedFiles(const QStringList& fileNames);
  // Display, Progress and the event pump, for the core that sends.
  [[nodiscard]] SendEvents Events();

  QAction* ButtonConnect = nullptr;
  QAction* Button1 = nullptr;
  QAction* ButtonSendLine = nullptr;
  QAction* Button2 = nullptr;
  QAction* ButtonSendFile = nullptr;
  QLabel* lbl1 = nullptr;
  QLineEdit* EditHost = nullptr;
  QLabel* lbl2 = nullptr;
  QLineEdit* EditPort = nullptr;
  QLabel* lbl3 = nullptr;
  QLineEdit* EditLine = nullptr;
  QLabel* Label4 = nullptr;
  QLabel* LabelLength = nullptr;
  QLabel* Label1 = nullptr;
  QLabel* LabelBytes = nullptr;
  Balloon* hostBalloon_ = nullptr;

  TcpConnection TcpClient1;
  EventPump pump_;
  MessageSender sender_;
  FileChooserFunction chooseFile_ = &ClientWindow::OpenDialog1;
  std::chrono::milliseconds connectLimit_{10000};
};
