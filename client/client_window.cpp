#include "client/client_window.h"

#include <QAction>
#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

#include <climits>
#include <string>
#include <utility>

#include "client/client_encryption.h"
#include "client/connect_failure_note.h"
#include "client/core/client_log_texts.h"
#include "client/file_drop_target.h"
#include "client/files_to_send.h"
#include "client/found_servers_browser.h"
#include "client/lock_toggle.h"
#include "common/core/host_lookup.h"
#include "common/core/text.h"
#include "common/core/wire.h"
#include "common/ui/activity_log.h"
#include "common/ui/control_names.h"
#include "common/ui/error_box.h"

namespace {

namespace names = control_name::client;

const WindowLayout Layout{.caption = "Client",
                          .outer = QRect(708, 112, 563, 399),
                          .heights = {.toolBar = 29, .gauge = 49, .log = 201}};

void SetCaption(QLabel* label, std::size_t number) {
  label->setText(QString::number(number));
  label->adjustSize();
}

}  // namespace

ClientWindow::ClientWindow(QWidget* parent)
    : ProgramWindow(Layout, parent),
      reports_(Reporter(), [this](const SenderThread::End& end) { JobEnded(end); }) {
  CreateToolBar();
  CreateEdits();
  SetTabOrder({hostBox_, portBox_, lineBox_});
  new FileDropTarget(this, {log_->viewport(), hostBox_, portBox_, lineBox_},
                     [this](const QStringList& files) { SendDroppedFiles(files); });
}

// The sender thread ends with the members, after the log is let go, so that it never waits
// for a log that is gone.
ClientWindow::~ClientWindow() { CloseLog(); }

void ClientWindow::SetFileChooser(FileChooserFunction chooser) {
  AssertOnWindowThread();
  chooseFile_ = std::move(chooser);
}

void ClientWindow::SetTrustPrompt(TrustPromptFunction prompt) {
  AssertOnWindowThread();
  encryption_->SetTrustPrompt(std::move(prompt));
}

void ClientWindow::SetConnectLimit(std::chrono::milliseconds limit) {
  AssertOnWindowThread();
  connectLimit_ = limit;
}

void ClientWindow::CreateToolBar() {
  connectButton_ =
      AddButton(names::ConnectButton, ":/client/icons/connect.svg", "btnConnect",
                QStringLiteral("Подключиться к серверу"), QKeySequence(Qt::CTRL | Qt::Key_K));
  connectButton_->setCheckable(true);
  AddSeparator(names::ConnectSeparator);
  sendLineButton_ =
      AddButton(names::SendLineButton, ":/client/icons/sendline.svg", "ButtonSendLine",
                QStringLiteral("Отправить строку"), QKeySequence(Qt::CTRL | Qt::Key_Return));
  AddSeparator(names::SendLineSeparator);
  sendFileButton_ = AddButton(names::SendFileButton, ":/client/icons/sendfile.svg", "ButtonSend",
                              QStringLiteral("Отправить файл"), QKeySequence::Open);
  AddSeparator(names::LockSeparator);
  lockButton_ =
      AddButton(names::LockButton, ":/client/icons/lock.svg", "Encrypt",
                QString::fromLatin1(LockToggle::Hint), QKeySequence(Qt::CTRL | Qt::Key_L));
  lockButton_->setCheckable(true);

  connect(connectButton_, &QAction::triggered, this, [this] { ToggleConnection(); });
  connect(sendLineButton_, &QAction::triggered, this, [this] { SendLine(); });
  connect(sendFileButton_, &QAction::triggered, this, [this] { ChooseAndSendFile(); });
}

void ClientWindow::CreateEdits() {
  QLabel* hostLabel = AddLabel(names::HostLabel, "Host", {8, 40});
  hostBox_ = AddEdit(names::HostBox, "localhost", {32, 32}, hostLabel);
  QLabel* portLabel = AddLabel(names::PortLabel, "Port", {8, 64});
  portBox_ = AddEdit(names::PortBox, wire::DefaultPort, {32, 56}, portLabel);
  QLabel* lineLabel = AddLabel(names::LineLabel, "Line", {8, 88});
  lineBox_ = AddEdit(names::LineBox, "Test line", {32, 80}, lineLabel);
  // A pasted line of any length is sent whole, not cut at the box's usual 32767.
  lineBox_->setMaxLength(INT_MAX);
  AddLabel(names::LengthLabel, "Length", {176, 88});
  lengthCaption_ = AddLabel(names::LengthCaption, "0", {224, 88});
  AddLabel(names::BytesLabel, "Bytes to send", {288, 88});
  bytesCaption_ = AddLabel(names::BytesCaption, "LabelBytes", {368, 88});
  connect(lineBox_, &QLineEdit::textChanged, this, [this] { ShowLineLength(); });
  failureNote_ = std::make_unique<ConnectFailureNote>(this, hostBox_);
  // Return does what the button beside the box would; a disabled button does nothing.
  connect(lineBox_, &QLineEdit::returnPressed, sendLineButton_, &QAction::trigger);
  connect(hostBox_, &QLineEdit::returnPressed, connectButton_, &QAction::trigger);
  connect(portBox_, &QLineEdit::returnPressed, connectButton_, &QAction::trigger);
  foundServers_ = std::make_unique<FoundServersBrowser>(hostBox_, portBox_);
  encryption_ =
      std::make_unique<ClientEncryption>(lockButton_, hostBox_, portBox_, foundServers_->Servers());
}

// A job under way is ended at once: a connect that waits no longer holds the program, and a
// transfer stops where it is.
void ClientWindow::closeEvent(QCloseEvent* event) {
  if (link_ == Link::Connecting || link_ == Link::Connected) ToggleConnection();
  foundServers_->Stop();
  event->accept();
}

void ClientWindow::OnFirstShow() {
  ShowLineLength();
  EnableSending(false);
  foundServers_->Start();
}

void ClientWindow::ShowLineLength() {
  const std::size_t length = std::size_t(lineBox_->text().toUtf8().size());
  SetCaption(lengthCaption_, length);
  SetCaption(bytesCaption_, length + wire::LineEnd.size());
}

void ClientWindow::EnableSending(bool enabled) {
  sendLineButton_->setEnabled(enabled);
  sendFileButton_->setEnabled(enabled);
  lineBox_->setEnabled(enabled);
}

// A press while a connect waits takes the attempt back, silently.
void ClientWindow::ToggleConnection() {
  AssertOnWindowThread();
  if (link_ == Link::Connecting || link_ == Link::Connected) {
    Disconnect();
    ShowConnectionState();
    return;
  }
  StartConnect();
}

// The port's text is read once, here: one that is no port shows the error box once the
// controls say that nothing connects. Nothing may be sent while the connect runs, even after
// an aborted transfer left the sending controls on. A failed connect logs nothing.
void ClientWindow::StartConnect() {
  failureNote_->Hide();
  EnableSending(false);
  const std::string host = hostBox_->text().toStdString();
  const std::string port = portBox_->text().toStdString();
  const StatusOr<std::uint16_t> portNumber = ResolvePort(port);
  if (!portNumber.IsOk()) return RefuseConnect(portNumber.GetStatus());
  StatusOr<std::optional<SenderThread::Encryption>> encryption =
      encryption_->ForConnect(host, port);
  if (!encryption.IsOk()) return RefuseConnect(encryption.GetStatus());
  peerWatch_.Pause();
  const StatusOr<SenderThread::Connection> opened = sender_.Connect(
      {host, port, portNumber.Value(), connectLimit_, std::move(encryption.Value())});
  if (!opened.IsOk()) return RefuseConnect(opened.GetStatus());
  connection_ = opened.Value();
  link_ = Link::Connecting;
}

void ClientWindow::RefuseConnect(const Status& why) {
  link_ = Link::None;
  ShowConnectionState();
  ErrorBox::Show(this, why.Message());
}

void ClientWindow::Disconnect() {
  link_ = Link::None;
  peerWatch_.Pause();
  sender_.Disconnect();
}

// Also after a click on the checkable button, which has toggled itself already.
void ClientWindow::ShowConnectionState() {
  const bool connected = link_ == Link::Connected;
  hostBox_->setEnabled(!connected);
  portBox_->setEnabled(!connected);
  connectButton_->setChecked(connected);
  EnableSending(connected);
}

// An end of a connection that the window has taken back tells nothing of the one it has now.
// A server that left an idle connection ends it as the connect button does.
void ClientWindow::JobEnded(const SenderThread::End& end) {
  AssertOnWindowThread();
  sender_.EndApplied();
  const bool connect = end.OfConnect();
  if (std::holds_alternative<SenderThread::LineJob>(end.job) ||
      std::holds_alternative<SenderThread::FilesJob>(end.job))
    message_ = Message::None;
  if (end.connection == connection_ && connect && link_ == Link::Connecting) {
    ConnectEnded(end);
  } else if (end.connection == connection_ && link_ == Link::Connected && !end.Connected()) {
    const bool peerLeft = std::holds_alternative<SenderThread::PeerCheckJob>(end.job);
    link_ = peerLeft ? Link::None : Link::Lost;
    if (peerLeft) ShowConnectionState();
  }
  if (!connect && !end.status.IsOk()) ErrorBox::Show(this, end.status.Message());
  if (sender_.Working()) return;
  if (link_ == Link::Connected && end.socket) peerWatch_.Watch(*end.socket);
  emit Idle();
}

// A connection goes straight on to the line, so that typing replaces it and Return sends it.
void ClientWindow::ConnectEnded(const SenderThread::End& end) {
  if (end.unknown) return AskTrust(end);
  link_ = end.Connected() ? Link::Connected : Link::None;
  ShowConnectionState();
  if (!end.status.IsOk()) failureNote_->Show(QString::fromStdString(end.status.Message()));
  if (!end.Connected()) return;
  failureNote_->Clear();
  lineBox_->setFocus();
  lineBox_->selectAll();
}

// The answer comes out of the question's own event loop, in which the window may have taken
// the connection back (its close does): then it counts for nothing more.
void ClientWindow::AskTrust(const SenderThread::End& end) {
  const SenderThread::Connection asked = end.connection;
  const bool trusted =
      encryption_->AskTrust(this, std::get<SenderThread::ConnectJob>(end.job), *end.unknown);
  if (asked != connection_ || link_ != Link::Connecting) return;
  if (trusted) return sender_.Confirm();
  Disconnect();
  ShowConnectionState();
}

// The server never sends, so whatever makes its socket readable is looked at on the sender
// thread, which disconnects as a click on the connect button does. A job under way has the
// peer to itself: a peer that has gone fails its sends, and the watch waits for its end.
void ClientWindow::PeerStirred() {
  AssertOnWindowThread();
  if (Working()) return;
  sender_.CheckPeer();
}

bool ClientWindow::MayStartMessage() {
  if (message_ == Message::None) return true;
  Display(message_ == Message::File ? client_log::FileBeingSent : client_log::LineBeingSent);
  return false;
}

void ClientWindow::SendLine() {
  AssertOnWindowThread();
  if (!MayStartMessage()) return;
  const std::string text = Trimmed(lineBox_->text().toStdString());
  if (text.empty()) return;
  if (text != lineBox_->text().toStdString()) lineBox_->setText(QString::fromStdString(text));
  peerWatch_.Pause();
  sender_.SendLine(text);
  message_ = Message::Line;
  // As after a connect: typing replaces the line that went, and Return sends it again.
  lineBox_->selectAll();
}

// The first goes as a single chosen file always has, even after an aborted transfer.
void ClientWindow::ChooseAndSendFile() {
  AssertOnWindowThread();
  if (!MayStartMessage()) return;
  const QStringList fileNames = chooseFile_(this);
  if (fileNames.isEmpty()) return;
  SendFiles(fileNames, true, client_log::ChosenWhileNotConnected);
}

void ClientWindow::SendFiles(const QStringList& fileNames, bool firstAsChosen,
                             const char* notConnected) {
  peerWatch_.Pause();
  sender_.SendFiles(FilesToSend(fileNames, firstAsChosen), notConnected);
  message_ = Message::File;
}

// Each as if chosen in the dialog. Nothing is sent without a connection.
void ClientWindow::SendDroppedFiles(const QStringList& fileNames) {
  AssertOnWindowThread();
  if (link_ != Link::Connected) {
    Display(client_log::DroppedWhileNotConnected);
    return;
  }
  if (!MayStartMessage()) return;
  SendFiles(fileNames, false, client_log::DroppedWhileNotConnected);
}
