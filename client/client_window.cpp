#include "client/client_window.h"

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

#include "client/balloon.h"
#include "client/core/client_log_texts.h"
#include "client/core/connect_failure.h"
#include "client/drop_highlight.h"
#include "client/found_servers_model.h"
#include "client/server_completer.h"
#include "common/core/text.h"
#include "common/core/wire.h"
#include "common/ui/activity_log.h"
#include "common/ui/control_names.h"
#include "common/ui/error_box.h"
#include "common/ui/marked_name.h"

namespace {

namespace names = control_name::client;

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

// Where the dialog opens next; empty until a file is chosen, which is the working directory.
QString& LastChosenFolder() {
  static QString folder;
  return folder;
}

}  // namespace

QStringList ClientWindow::ChooseFilesInDialog(QWidget* parent) {
  QFileDialog dialog(parent, QString(), LastChosenFolder());
  dialog.setFileMode(QFileDialog::ExistingFiles);
  // Without QDir::System it lists no FIFO, socket or device: none of them can be sent, and
  // nothing in the dialog is to touch one (the open of a FIFO waits for a writer).
  dialog.setFilter(dialog.filter() | QDir::Hidden);
  if (dialog.exec() != QDialog::Accepted) return {};
  const QStringList chosen = dialog.selectedFiles();
  if (!chosen.isEmpty()) LastChosenFolder() = QFileInfo(chosen.first()).absolutePath();
  return chosen;
}

ClientWindow::ClientWindow(QWidget* parent)
    : FormBase(Layout, parent), sender_(connection_, Events()) {
  CreateToolBar();
  CreateEdits();
  SetTabOrder({hostBox_, portBox_, lineBox_});
  setAcceptDrops(true);
  for (QObject* box : {static_cast<QObject*>(log_->viewport()), static_cast<QObject*>(hostBox_),
                       static_cast<QObject*>(portBox_), static_cast<QObject*>(lineBox_)})
    box->installEventFilter(this);

  connection_.SetRemoteHost("localhost");
  connection_.SetRemotePort(wire::DefaultPort);
  connection_.OnConnect = [this] {
    LogConnected();
    WatchPeer();
  };
  connection_.OnDisconnect = [this] {
    peerWatch_.setEnabled(false);
    LogDisconnected();
  };
  connect(&peerWatch_, &QSocketNotifier::activated, this, [this] { PeerStirred(); });
}

ClientWindow::~ClientWindow() {
  // The socket is released with the window, silently: the log is going away too.
  connection_.OnConnect = nullptr;
  connection_.OnDisconnect = nullptr;
}

void ClientWindow::SetFileChooser(FileChooserFunction chooser) { chooseFile_ = std::move(chooser); }

void ClientWindow::SetConnectLimit(std::chrono::milliseconds limit) { connectLimit_ = limit; }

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

  connect(connectButton_, &QAction::triggered, this, [this] { ToggleConnection(); });
  connect(sendLineButton_, &QAction::triggered, this, [this] { SendLineUnlessBusy(); });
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
  hostBalloon_ = new Balloon(this);
  hostBalloon_->setObjectName(QString::fromLatin1(names::HostBalloon));
  dropHighlight_ = new DropHighlight(this);
  dropHighlight_->setObjectName(QString::fromLatin1(names::DropHighlight));
  // Return does what the button beside the box would; a disabled button does nothing.
  connect(lineBox_, &QLineEdit::returnPressed, sendLineButton_, &QAction::trigger);
  connect(hostBox_, &QLineEdit::returnPressed, connectButton_, &QAction::trigger);
  connect(portBox_, &QLineEdit::returnPressed, connectButton_, &QAction::trigger);
  foundServers_ = new FoundServersModel(this);
  new ServerCompleter(foundServers_, hostBox_, portBox_);
}

// A transfer still on the stack is not ended here: the disconnect makes its loop stop, and
// the window lives on until that loop has unwound. A connect still waiting is taken back,
// so that the program ends now and not when the attempt would have.
void ClientWindow::closeEvent(QCloseEvent* event) {
  if (connection_.Connected() || connection_.Connecting()) ToggleConnection();
  browser_.reset();
  event->accept();
}

void ClientWindow::dragEnterEvent(QDragEnterEvent* event) {
  if (LocalFiles(*event->mimeData()).isEmpty()) return;
  event->acceptProposedAction();
  dropHighlight_->ShowOverWindow();
}

void ClientWindow::dragLeaveEvent(QDragLeaveEvent*) { dropHighlight_->hide(); }

void ClientWindow::dropEvent(QDropEvent* event) {
  dropHighlight_->hide();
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
  // Off the box and not yet on the window: the window shows the frame again if it takes over.
  if (type == QEvent::DragLeave) dropHighlight_->hide();
  if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop)
    return FormBase::eventFilter(watched, event);
  // Entering and moving are kinds of drop events too.
  auto* drag = static_cast<QDropEvent*>(event);
  if (LocalFiles(*drag->mimeData()).isEmpty()) return FormBase::eventFilter(watched, event);
  if (type == QEvent::Drop) dropEvent(drag);
  else if (type == QEvent::DragEnter) dragEnterEvent(static_cast<QDragEnterEvent*>(drag));
  else drag->acceptProposedAction();
  return true;
}

void ClientWindow::FirstShown() {
  ShowLineLength();
  EnableSending(false);
  BrowseForServers();
}

void ClientWindow::BrowseForServers() {
  FoundServersModel* servers = foundServers_;
  browser_ = std::make_unique<ServiceBrowser>(
      [servers](const FoundServer& found) {
        QMetaObject::invokeMethod(
            servers, [servers, found] { servers->Add(found); }, Qt::QueuedConnection);
      },
      [servers](const ServiceKey& key) {
        QMetaObject::invokeMethod(
            servers, [servers, key] { servers->Remove(key); }, Qt::QueuedConnection);
      });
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

void ClientWindow::ToggleConnection() {
  std::optional<ConnectResult> attempt;
  ErrorBox::RunHandler(
      this, [this, &attempt] { attempt = ConnectOrDisconnect(); },
      [this, &attempt] {
        ShowConnectionState();
        ShowConnectResult(attempt);
      });
}

// A press while a connect waits (the window's events run inside it) takes the attempt back:
// the Open below it finds its socket closed and gives up at once, silently.
std::optional<ConnectResult> ClientWindow::ConnectOrDisconnect() {
  if (connection_.Connected() || connection_.Connecting()) {
    connection_.Close();
    return std::nullopt;
  }
  hostBalloon_->hide();
  connection_.SetRemoteHost(hostBox_->text().toStdString());
  connection_.SetRemotePort(portBox_->text().toStdString());
  // After a transfer was aborted the sending controls are still enabled, but nothing may be
  // sent on a socket that is still connecting; ShowConnectionState sets them afterwards.
  EnableSending(false);
  // A socket left from an attempt that did not connect is closed by Open first. A failed
  // connect logs nothing; ShowConnectResult says why where the user looks.
  return connection_.Open(connectLimit_, &EventPump::WhileConnecting);
}

// Also after a click on the checkable button, which has toggled itself already.
void ClientWindow::ShowConnectionState() {
  const bool connected = connection_.Connected();
  hostBox_->setEnabled(!connected);
  portBox_->setEnabled(!connected);
  connectButton_->setChecked(connected);
  EnableSending(connected);
}

// A connection goes straight on to the line, so that typing replaces it and Return sends it.
// A failure shows beside the host box, where the user typed what failed, and stays in its
// tooltip.
void ClientWindow::ShowConnectResult(const std::optional<ConnectResult>& attempt) {
  if (!attempt) return;
  if (attempt->outcome == ConnectOutcome::Connected) {
    hostBox_->setToolTip(QString());
    hostBox_->setAccessibleDescription(QString());
    if (!connection_.Connected()) return;
    lineBox_->setFocus();
    lineBox_->selectAll();
    return;
  }
  const std::optional<std::string> why = ConnectFailureText(
      *attempt, connection_.RemoteHost(), connection_.RemotePort(), connectLimit_);
  if (!why) return;
  const QString text = QString::fromStdString(*why);
  // A tooltip takes text that looks like markup for markup: the host is the user's text.
  hostBox_->setToolTip(TooltipMarkup(text.toHtmlEscaped()));
  hostBox_->setAccessibleDescription(text);
  hostBalloon_->ShowBeside(*hostBox_, text);
}

void ClientWindow::LogConnected() {
  Display(client_log::ConnectedTo +
          Quoted(connection_.RemoteHost() + ":" + connection_.RemotePort()));
}

void ClientWindow::LogDisconnected() {
  Display(client_log::DisconnectedFrom +
          Quoted(connection_.RemoteHost() + ":" + connection_.RemotePort()));
}

void ClientWindow::WatchPeer() {
  peerWatch_.setSocket(connection_.Descriptor());
  peerWatch_.setEnabled(true);
}

// The server never sends, so whatever makes its socket readable ends the connection, as a
// click on the connect button does. A message under way has the peer to itself: a peer that
// has gone fails its sends and the message ends as it does then, so the watch waits.
void ClientWindow::PeerStirred() {
  if (sender_.MessageUnderWay()) {
    peerWatch_.setEnabled(false);
    return;
  }
  const PeerState peer = connection_.PeerNow();
  if (peer == PeerState::Quiet) return;
  Display(peer == PeerState::Closed ? client_log::ServerClosed : client_log::ServerSent);
  ToggleConnection();
}

void ClientWindow::ResumePeerWatch() {
  if (connection_.Connected() && !sender_.MessageUnderWay()) peerWatch_.setEnabled(true);
}

SendEvents ClientWindow::Events() {
  return {[this](std::string_view text) { Display(text); },
          [this](std::int64_t position, std::int64_t size) {
            if (Progress(position, size)) pump_.GaugeChanged();
          },
          [this] { pump_.WhileWaiting(); }, [this] { pump_.BetweenBlocks(); }};
}

void ClientWindow::SendLineUnlessBusy() {
  ErrorBox::RunHandler(
      this,
      [this] {
        if (!sender_.RefusedAndLogged()) SendLine();
      },
      [this] { ResumePeerWatch(); });
}

void ClientWindow::SendLine() {
  const std::string text = Trimmed(lineBox_->text().toStdString());
  if (text.empty()) return;
  if (text != lineBox_->text().toStdString()) lineBox_->setText(QString::fromStdString(text));
  sender_.SendLine(text);
  // As after a connect: typing replaces the line that went, and Return sends it again.
  lineBox_->selectAll();
}

void ClientWindow::ChooseAndSendFile() {
  ErrorBox::RunHandler(
      this,
      [this] {
        if (sender_.RefusedAndLogged()) return;
        const QStringList fileNames = chooseFile_(this);
        if (fileNames.isEmpty()) return;
        // The first goes as a single chosen file always has, even after an aborted transfer.
        SendChosenFile(fileNames.first());
        SendFiles(fileNames.mid(1), client_log::ChosenWhileNotConnected);
      },
      [this] { ResumePeerWatch(); });
}

void ClientWindow::SendChosenFile(const QString& fileName) {
  Display(client_log::SendingFile + Quoted(fileName.toStdString()));
  NameNextTransfer(QFileInfo(fileName).fileName().toStdString());
  sender_.SendFile(QFile::encodeName(fileName).toStdString());
}

// A folder is passed over with a word, since only files travel; only a drop brings one.
void ClientWindow::SendFiles(const QStringList& fileNames, const char* notConnected) {
  for (const QString& fileName : fileNames) {
    if (!connection_.Connected()) {
      Display(notConnected);
      return;
    }
    if (sender_.RefusedAndLogged()) return;
    if (QFileInfo(fileName).isDir())
      Display(client_log::NoteOpening + Quoted(fileName.toStdString()) + client_log::FolderNotSent);
    else SendChosenFile(fileName);
  }
}

// Each as if chosen in the dialog. Nothing is sent without a connection.
void ClientWindow::SendDroppedFiles(const QStringList& fileNames) {
  ErrorBox::RunHandler(
      this, [this, &fileNames] { SendFiles(fileNames, client_log::DroppedWhileNotConnected); },
      [this] { ResumePeerWatch(); });
}
