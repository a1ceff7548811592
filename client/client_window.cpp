#include "client_window.h"

#include <QAction>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QUrl>

#include <climits>
#include <string>

#include "activity_log.h"
#include "error_box.h"
#include "gauge.h"
#include "text.h"
#include "wire.h"

namespace {

const FormLayout Layout{.caption = "Client",
                        .outer = QRect(708, 112, 563, 399),
                        .heights = {.toolBar = 29, .gauge = 49, .log = 201}};

void SetCaption(QLabel* label, std::size_t number) {
  label->setText(QString::number(number));
  label->adjustSize();
}

// The local files among what is dragged; empty when there is nothing to send.
QStringList LocalFiles(const QMimeData& data) {
  QStringList files;
  for (const QUrl& url : data.urls())
    if (url.isLocalFile()) files.push_back(url.toLocalFile());
  return files;
}

}  // namespace

QString ClientWindow::OpenDialog1(QWidget* parent) {
  QFileDialog dialog(parent);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setFilter(dialog.filter() | QDir::Hidden | QDir::System);
  if (dialog.exec() != QDialog::Accepted) return {};
  const QStringList chosen = dialog.selectedFiles();
  return chosen.isEmpty() ? QString() : chosen.first();
}

ClientWindow::ClientWindow(QWidget* parent)
    : FormBase(Layout, parent), sender_(TcpClient1, Events()) {
  CreateToolBar();
  CreateEdits();
  SetTabOrder({EditHost, EditPort, EditLine});
  setAcceptDrops(true);
  for (QObject* box : {static_cast<QObject*>(Memo1->viewport()), static_cast<QObject*>(EditHost),
                       static_cast<QObject*>(EditPort), static_cast<QObject*>(EditLine)})
    box->installEventFilter(this);

  TcpClient1.SetRemoteHost("localhost");
  TcpClient1.SetRemotePort("4443");
  TcpClient1.OnConnect = [this] { TcpClient1Connect(); };
  TcpClient1.OnDisconnect = [this] { TcpClient1Disconnect(); };
}

ClientWindow::~ClientWindow() {
  // The socket is released with the window, silently: the log is going away too.
  TcpClient1.OnConnect = nullptr;
  TcpClient1.OnDisconnect = nullptr;
}

void ClientWindow::SetFileChooser(FileChooserFunction chooser) { chooseFile_ = std::move(chooser); }

void ClientWindow::SetConnectLimit(std::chrono::milliseconds limit) { connectLimit_ = limit; }

void ClientWindow::CreateToolBar() {
  ButtonConnect =
      AddButton("ButtonConnect", ":/client/icons/connect.svg", "btnConnect",
                QStringLiteral("Подключиться к серверу"), QKeySequence(Qt::CTRL | Qt::Key_K));
  ButtonConnect->setCheckable(true);
  Button1 = AddSeparator("Button1");
  ButtonSendLine =
      AddButton("ButtonSendLine", ":/client/icons/sendline.svg", "ButtonSendLine",
                QStringLiteral("Отправить строку"), QKeySequence(Qt::CTRL | Qt::Key_Return));
  Button2 = AddSeparator("Button2");
  ButtonSendFile = AddButton("ButtonSendFile", ":/client/icons/sendfile.svg", "ButtonSend",
                             QStringLiteral("Отправить файл"), QKeySequence::Open);

  connect(ButtonConnect, &QAction::triggered, this, [this] { ButtonConnectClick(); });
  connect(ButtonSendLine, &QAction::triggered, this, [this] { ButtonSendLineClick(); });
  connect(ButtonSendFile, &QAction::triggered, this, [this] { ButtonSendFileClick(); });
}

void ClientWindow::CreateEdits() {
  lbl1 = AddLabel("lbl1", "Host", {8, 40});
  EditHost = AddEdit("EditHost", "localhost", {32, 32}, lbl1);
  lbl2 = AddLabel("lbl2", "Port", {8, 64});
  EditPort = AddEdit("EditPort", "4443", {32, 56}, lbl2);
  lbl3 = AddLabel("lbl3", "Line", {8, 88});
  EditLine = AddEdit("EditLine", "Test line", {32, 80}, lbl3);
  // A pasted line of any length is sent whole, not cut at the box's usual 32767.
  EditLine->setMaxLength(INT_MAX);
  Label4 = AddLabel("Label4", "Length", {176, 88});
  LabelLength = AddLabel("LabelLength", "0", {224, 88});
  Label1 = AddLabel("Label1", "Bytes to send", {288, 88});
  LabelBytes = AddLabel("LabelBytes", "LabelBytes", {368, 88});
  connect(EditLine, &QLineEdit::textChanged, this, [this] { EditLineChange(); });
  // Return does what the button beside the box would; a disabled button does nothing.
  connect(EditLine, &QLineEdit::returnPressed, ButtonSendLine, &QAction::trigger);
  connect(EditHost, &QLineEdit::returnPressed, ButtonConnect, &QAction::trigger);
  connect(EditPort, &QLineEdit::returnPressed, ButtonConnect, &QAction::trigger);
}

void ClientWindow::closeEvent(QCloseEvent* event) {
  FormClose();
  event->accept();
}

void ClientWindow::dragEnterEvent(QDragEnterEvent* event) {
  if (!LocalFiles(*event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void ClientWindow::dropEvent(QDropEvent* event) {
  const QStringList files = LocalFiles(*event->mimeData());
  if (files.isEmpty()) return;
  event->acceptProposedAction();
  // Sent once the drop has returned, so that the program the files came from is not held
  // until they are on the wire.
  QMetaObject::invokeMethod(
      this, [this, files] { SendDroppedFiles(files); }, Qt::QueuedConnection);
}

bool ClientWindow::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop)
    return FormBase::eventFilter(watched, event);
  // Entering and moving are kinds of drop events too.
  auto* drag = static_cast<QDropEvent*>(event);
  if (LocalFiles(*drag->mimeData()).isEmpty()) return FormBase::eventFilter(watched, event);
  if (type == QEvent::Drop) dropEvent(drag);
  else drag->acceptProposedAction();
  return true;
}

void ClientWindow::FormShow() {
  EditLineChange();
  Controls(false);
}

// A transfer still on the stack is not ended here: the disconnect makes its loop stop, and
// the window lives on until that loop has unwound. A connect still waiting is taken back,
// so that the program ends now and not when the attempt would have.
void ClientWindow::FormClose() {
  if (TcpClient1.Connected() || TcpClient1.Connecting()) ButtonConnectClick();
}

void ClientWindow::EditLineChange() {
  const std::size_t length = std::size_t(EditLine->text().toUtf8().size());
  SetCaption(LabelLength, length);
  SetCaption(LabelBytes, length + wire::LineEnd.size());
}

void ClientWindow::Controls(bool enabled) {
  ButtonSendLine->setEnabled(enabled);
  ButtonSendFile->setEnabled(enabled);
  EditLine->setEnabled(enabled);
}

void ClientWindow::ButtonConnectClick() {
  ErrorBox::RunHandler(
      this, [this] { ConnectOrDisconnect(); }, [this] { ShowConnectionState(); });
}

// A press while a connect waits (the window's events run inside it) takes the attempt back:
// the Open below it finds its socket closed and gives up at once, silently.
void ClientWindow::ConnectOrDisconnect() {
  if (TcpClient1.Connected() || TcpClient1.Connecting()) {
    TcpClient1.Close();
    return;
  }
  TcpClient1.SetRemoteHost(EditHost->text().toStdString());
  TcpClient1.SetRemotePort(EditPort->text().toStdString());
  // After a transfer was aborted the sending controls are still enabled, but nothing may be
  // sent on a socket that is still connecting; ShowConnectionState sets them afterwards.
  Controls(false);
  // A socket left from an attempt that did not connect is closed by Open first. A failed
  // connect is silent here; the result Open gives says why.
  TcpClient1.Open(connectLimit_, &EventPump::WhileConnecting);
}

// Also after a click on the checkable button, which has toggled itself already.
void ClientWindow::ShowConnectionState() {
  const bool connected = TcpClient1.Connected();
  EditHost->setEnabled(!connected);
  EditPort->setEnabled(!connected);
  ButtonConnect->setChecked(connected);
  Controls(connected);
}

void ClientWindow::TcpClient1Connect() {
  Display("Connected to " + Quoted(TcpClient1.RemoteHost() + ":" + TcpClient1.RemotePort()));
}

void ClientWindow::TcpClient1Disconnect() {
  Display("Disconnected from " + Quoted(TcpClient1.RemoteHost() + ":" + TcpClient1.RemotePort()));
}

SendEvents ClientWindow::Events() {
  return {[this](std::string_view text) { Display(text); },
          [this](std::int64_t position, std::int64_t size) {
            Progress(position, size);
            pump_.GaugeAt(GaugeValue(position, size));
          },
          [this] { pump_.AfterBlock(); }};
}

void ClientWindow::ButtonSendLineClick() {
  ErrorBox::RunHandler(
      this,
      [this] {
        if (!sender_.Refused()) SendLine();
      },
      [] {});
}

void ClientWindow::SendLine() {
  const std::string text = Trimmed(EditLine->text().toStdString());
  if (text.empty()) return;
  if (text != EditLine->text().toStdString()) EditLine->setText(QString::fromStdString(text));
  sender_.SendLine(text);
}

void ClientWindow::ButtonSendFileClick() {
  ErrorBox::RunHandler(
      this,
      [this] {
        if (sender_.Refused()) return;
        const QString fileName = chooseFile_(this);
        if (!fileName.isEmpty()) SendChosenFile(fileName);
      },
      [] {});
}

void ClientWindow::SendChosenFile(const QString& fileName) {
  Display("Отправка файла " + Quoted(fileName.toStdString()));
  NameNextTransfer(QFileInfo(fileName).fileName().toStdString());
  sender_.SendFile(QFile::encodeName(fileName).toStdString());
}

// One after the other, each as if chosen in the dialog. Nothing is sent without a connection,
// and a folder is passed over with a word, since only files travel.
void ClientWindow::SendDroppedFiles(const QStringList& fileNames) {
  ErrorBox::RunHandler(
      this,
      [this, &fileNames] {
        for (const QString& fileName : fileNames) {
          if (!TcpClient1.Connected()) {
            Display("# Not connected: connect to a server, then drop the files again");
            return;
          }
          if (sender_.Refused()) return;
          if (QFileInfo(fileName).isDir())
            Display("# " + Quoted(fileName.toStdString()) + " is a folder; only files can be sent");
          else SendChosenFile(fileName);
        }
      },
      [] {});
}
