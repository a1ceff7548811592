#include "unitclient.h"

#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QToolBar>

#include <climits>
#include <string>

#include "activity_log.h"
#include "error_box.h"
#include "form_controls.h"
#include "form_edges.h"
#include "gauge_widget.h"
#include "message_sender.h"
#include "text.h"
#include "window_reporter.h"
#include "wire.h"

// Q_INIT_RESOURCE must not be used inside a namespace; the pictures live in a static library,
// whose resource initializer the linker would otherwise drop.
static void InitClientResources() { Q_INIT_RESOURCE(client); }

namespace {

constexpr QRect OuterRect(708, 112, 563, 399);
constexpr EdgeHeights Heights{.toolBar = 29, .gauge = 49, .log = 201};

void SetCaption(QLabel* label, std::size_t number) {
  label->setText(QString::number(number));
  label->adjustSize();
}

}  // namespace

namespace UnitClient {

TForm1::FileChooserFunction TForm1::FileChooser = &TForm1::OpenDialog1;
std::chrono::milliseconds TForm1::ConnectLimit{10000};

QString TForm1::OpenDialog1(QWidget* parent) {
  QFileDialog dialog(parent);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setFilter(dialog.filter() | QDir::Hidden | QDir::System);
  if (dialog.exec() != QDialog::Accepted) return {};
  const QStringList chosen = dialog.selectedFiles();
  return chosen.isEmpty() ? QString() : chosen.first();
}

TForm1::TForm1(QWidget* parent)
    : QWidget(parent), sender_(TcpClient1, Events()), geometry_(*this, OuterRect) {
  InitClientResources();
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral("Client"));
  QFont tahoma(QStringLiteral("Tahoma"));
  tahoma.setPixelSize(11);
  setFont(tahoma);

  CreateToolBar();
  // Made before the edits: the tab order starts at the log.
  Gauge1 = new Gauge(this);
  Gauge1->setObjectName(QStringLiteral("Gauge1"));
  Memo1 = new ActivityLog(this);
  Memo1->setObjectName(QStringLiteral("Memo1"));
  Memo1->setTabChangesFocus(true);
  CreateEdits();
  setTabOrder(Memo1, EditHost);
  setTabOrder(EditHost, EditPort);
  setTabOrder(EditPort, EditLine);
  reporter_ = new WindowReporter(Memo1, Gauge1, this);

  TcpClient1.SetRemoteHost("localhost");
  TcpClient1.SetRemotePort("4443");
  TcpClient1.OnConnect = [this] { TcpClient1Connect(); };
  TcpClient1.OnDisconnect = [this] { TcpClient1Disconnect(); };
}

TForm1::~TForm1() {
  // The socket is released with the window, silently: the log is going away too.
  TcpClient1.OnConnect = nullptr;
  TcpClient1.OnDisconnect = nullptr;
}

void TForm1::CreateToolBar() {
  ToolBar1 = MakeFormToolBar(this);
  ToolBar1->setFocusPolicy(Qt::NoFocus);

  ButtonConnect = AddButton(ToolBar1, "ButtonConnect", ":/client/icons/connect.svg", "btnConnect",
                            QStringLiteral("Подключиться к серверу"));
  ButtonConnect->setCheckable(true);
  Button1 = AddSeparator(ToolBar1, "Button1");
  ButtonSendLine = AddButton(ToolBar1, "ButtonSendLine", ":/client/icons/sendline.svg",
                             "ButtonSendLine", QStringLiteral("Отправить строку"));
  Button2 = AddSeparator(ToolBar1, "Button2");
  ButtonSendFile = AddButton(ToolBar1, "ButtonSendFile", ":/client/icons/sendfile.svg",
                             "ButtonSend", QStringLiteral("Отправить файл"));

  connect(ButtonConnect, &QAction::triggered, this, [this] { ButtonConnectClick(); });
  connect(ButtonSendLine, &QAction::triggered, this, [this] { ButtonSendLineClick(); });
  connect(ButtonSendFile, &QAction::triggered, this, [this] { ButtonSendFileClick(); });
}

void TForm1::CreateEdits() {
  lbl1 = AddLabel(this, "lbl1", "Host", 8, 40);
  EditHost = AddEdit(this, "EditHost", "localhost", 32, 32);
  lbl2 = AddLabel(this, "lbl2", "Port", 8, 64);
  EditPort = AddEdit(this, "EditPort", "4443", 32, 56);
  lbl3 = AddLabel(this, "lbl3", "Line", 8, 88);
  EditLine = AddEdit(this, "EditLine", "Test line", 32, 80);
  // A pasted line of any length is sent whole, not cut at the box's usual 32767.
  EditLine->setMaxLength(INT_MAX);
  Label4 = AddLabel(this, "Label4", "Length", 176, 88);
  LabelLength = AddLabel(this, "LabelLength", "0", 224, 88);
  Label1 = AddLabel(this, "Label1", "Bytes to send", 288, 88);
  LabelBytes = AddLabel(this, "LabelBytes", "LabelBytes", 368, 88);
  connect(EditLine, &QLineEdit::textChanged, this, [this] { EditLineChange(); });
}

void TForm1::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  geometry_.Moved();
}

void TForm1::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (geometry_.Shown()) FormShow();
}

void TForm1::closeEvent(QCloseEvent* event) {
  FormClose();
  event->accept();
}

void TForm1::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  PlaceEdgeControls(*this, Heights, *ToolBar1, *Gauge1, *Memo1);
}

void TForm1::Display(std::string_view text) { reporter_->Display(text); }

void TForm1::Progress(std::int64_t position, std::int64_t size) {
  reporter_->Progress(position, size);
}

void TForm1::FormShow() {
  EditLineChange();
  Controls(false);
}

// A transfer still on the stack is not ended here: the disconnect makes its loop stop, and
// the window lives on until that loop has unwound.
void TForm1::FormClose() {
  if (TcpClient1.Connected()) ButtonConnectClick();
}

void TForm1::EditLineChange() {
  const std::size_t length = std::size_t(EditLine->text().toUtf8().size());
  SetCaption(LabelLength, length);
  SetCaption(LabelBytes, length + wire::LineEnd.size());
}

void TForm1::Controls(bool enabled) {
  ButtonSendLine->setEnabled(enabled);
  ButtonSendFile->setEnabled(enabled);
  EditLine->setEnabled(enabled);
}

void TForm1::ButtonConnectClick() {
  ErrorBox::RunHandler(
      this, [this] { ConnectOrDisconnect(); }, [this] { ShowConnectionState(); });
}

void TForm1::ConnectOrDisconnect() {
  if (TcpClient1.Connected()) {
    TcpClient1.Close();
    return;
  }
  TcpClient1.SetRemoteHost(EditHost->text().toStdString());
  TcpClient1.SetRemotePort(EditPort->text().toStdString());
  // A socket left from an attempt that did not connect is closed by Open first.
  TcpClient1.Open(ConnectLimit, &EventPump::WhileConnecting);
}

// Also after a click on the checkable button, which has toggled itself already.
void TForm1::ShowConnectionState() {
  const bool connected = TcpClient1.Connected();
  EditHost->setEnabled(!connected);
  EditPort->setEnabled(!connected);
  ButtonConnect->setChecked(connected);
  Controls(connected);
}

void TForm1::TcpClient1Connect() {
  Display("Connected to " + Quoted(TcpClient1.RemoteHost() + ":" + TcpClient1.RemotePort()));
}

void TForm1::TcpClient1Disconnect() {
  Display("Disconnected from " + Quoted(TcpClient1.RemoteHost() + ":" + TcpClient1.RemotePort()));
}

SendEvents TForm1::Events() {
  return {[this](std::string_view text) { Display(text); },
          [this](std::int64_t position, std::int64_t size) { Progress(position, size); },
          [this] { pump_.AfterBlock(); }};
}

void TForm1::ButtonSendLineClick() {
  ErrorBox::RunHandler(
      this,
      [this] {
        if (!sender_.Refused()) SendLine();
      },
      [] {});
}

void TForm1::SendLine() {
  const std::string text = Trimmed(EditLine->text().toStdString());
  if (text.empty()) return;
  if (text != EditLine->text().toStdString()) EditLine->setText(QString::fromStdString(text));
  sender_.SendLine(text);
}

void TForm1::ButtonSendFileClick() {
  ErrorBox::RunHandler(
      this,
      [this] {
        if (sender_.Refused()) return;
        const QString fileName = FileChooser(this);
        if (fileName.isEmpty()) return;
        Display("Отправка файла " + Quoted(fileName.toStdString()));
        sender_.SendFile(QFile::encodeName(fileName).toStdString());
      },
      [] {});
}

}  // namespace UnitClient
