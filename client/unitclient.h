#pragma once
// The Client window: connects to a server, sends the typed line or a chosen file, and
// reports every step in its log and gauge. Everything here runs on the window's thread.
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "connection.h"
#include "outer_geometry.h"
#include "unique_fd.h"

class ActivityLog;
class EventPump;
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
  // The file being sent, open for reading, with the bytes of it already on the wire.
  struct OpenFile {
    UniqueFd fd;
    std::int64_t size = 0;
    std::int64_t position = 0;
  };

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
  void SendFile(const QString& fileName);
  [[nodiscard]] static OpenFile OpenForSending(const std::string& path);
  void TransferCurrentFile(const std::string& name);
  void SendHeader(const std::string& name);
  void SendHeaderLine(std::string_view text);
  [[nodiscard]] bool SendContent();
  [[nodiscard]] bool SendBlocks(const char* data, std::size_t count, std::uint64_t connection,
                                EventPump& events);
  void SendBlock(const char* data, std::size_t count);
  void AbortConnection();
  // Refuses a second message while a file's content is on the wire; true when refused.
  [[nodiscard]] bool RefusedDuringTransfer();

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
  std::optional<OpenFile> CurrentFile;
  // Counts successful connects, so that a transfer notices when its connection was closed
  // and another one opened while window events ran between its blocks.
  std::uint64_t connectionSerial_ = 0;
  OuterGeometry geometry_;
};

}  // namespace UnitClient
