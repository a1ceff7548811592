#pragma once
// The Client window: connects to a server, has the typed line or a chosen file sent, and
// shows every step in its log and gauge. The sending itself is the core's (message_sender.h,
// file_sender.h); the window handles its events while a send or a connect waits. Everything
// here runs on the window's thread.
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>

#include "connection.h"
#include "event_pump.h"
#include "message_sender.h"
#include "outer_geometry.h"
#include "send_events.h"

class ActivityLog;
class Gauge;
class QAction;
class QLabel;
class QLineEdit;
class QToolBar;
class WindowReporter;

// The unit's name qualifies the window class: the Server's window is a TForm1 too, and
// programs such as the window tests may link both.
namespace UnitClient {

class TForm1 : public QWidget {
  Q_OBJECT
public:
  // Asks the user for a file to send; an empty text when the user cancels. Tests replace it
  // so that no modal dialog opens. Window thread only, like everything of the window.
  using FileChooserFunction = std::function<QString(QWidget* parent)>;
  static FileChooserFunction FileChooser;
  // The system's open-file dialog: an existing file, hidden files listed.
  [[nodiscard]] static QString OpenDialog1(QWidget* parent);
  // How long a connect may take before it is given up, silently; tests shorten it.
  static std::chrono::milliseconds ConnectLimit;

  explicit TForm1(QWidget* parent = nullptr);
  ~TForm1() override;

  void Display(std::string_view text);
  void Progress(std::int64_t position, std::int64_t size);

protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;

private:
  void CreateToolBar();
  void CreateEdits();

  void FormShow();
  void FormClose();
  void EditLineChange();
  void Controls(bool enabled);
  void ButtonConnectClick();
  void ConnectOrDisconnect();
  void ShowConnectionState();
  void TcpClient1Connect();
  void TcpClient1Disconnect();

  void ButtonSendLineClick();
  void SendLine();
  void ButtonSendFileClick();
  // Display, Progress and the event pump, for the core that sends.
  [[nodiscard]] SendEvents Events();

  QToolBar* ToolBar1 = nullptr;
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
  Gauge* Gauge1 = nullptr;
  ActivityLog* Memo1 = nullptr;
  WindowReporter* reporter_ = nullptr;

  TcpConnection TcpClient1;
  EventPump pump_;
  MessageSender sender_;
  OuterGeometry geometry_;
};

}  // namespace UnitClient
