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
#include "client/sender_reporter.h"
#include "client/server_completer.h"
#include "common/core/text.h"
#include "common/core/wire.h"
#include "common/ui/activity_log.h"
#include "common/ui/control_names.h"
#include "common/ui/error_box.h"
#include "common/ui/marked_name.h"

namespace {

namespace names = control_name::client;

const WindowLayout Layout{.caption = "Client",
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

ClientWindow::ClientWindow(QWidget* parent) : ProgramWindow(Layout, parent) {
  CreateToolBar();
  CreateEdits();
  SetTabOrder({hostBox_, portBox_, lineBox_});
  setAcceptDrops(true);
  for (QObject* box : {static_cast<QObject*>(log_->viewport()), static_cast<QObject*>(hostBox_),
                       static_cast<QObject*>(portBox_), static_cast<QObject*>(lineBox_)})
    box->installEventFilter(this);

  senderReporter_ = std::make_unique<SenderReporter>(
      Reporter(), [this](const SenderThread::End& end) { StepEnded(end); });
  sender_ = std::make_unique<SenderThread>(*senderReporter_);
  connect(&peerWatch_, &QSocketNotifier::activated, this, [this] { PeerStirred(); });
}

// The connection is released with the window, silently: the log is going away too. Its
// lines are let go first, so that the thread never waits for a log that is gone.
ClientWindow::~ClientWindow() {
  CloseLog();
  sender_.reset();
}

void ClientWindow::SetFileChooser(FileChooserFunction chooser) {
  AssertOnWindowThread();
  chooseFile_ = std::move(chooser);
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

// A step under way is ended at once: a connect that waits no longer holds the program, and
// a transfer stops where it is.
void ClientWindow::closeEvent(QCloseEvent* event) {
  if (connected_ || connectStep_ != 0) ToggleConnection();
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
    return ProgramWindow::eventFilter(watched, event);
  // Entering and moving are kinds of drop events too.
  auto* drag = static_cast<QDropEvent*>(event);
  if (LocalFiles(*drag->mimeData()).isEmpty()) return ProgramWindow::eventFilter(watched, event);
  if (type == QEvent::Drop) dropEvent(drag);
  else if (type == QEvent::DragEnter) dragEnterEvent(static_cast<QDragEnterEvent*>(drag));
  else drag->acceptProposedAction();
  return true;
}

void ClientWindow::OnFirstShow() {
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

// A press while a connect waits takes the attempt back, silently.
void ClientWindow::ToggleConnection() {
  AssertOnWindowThread();
  if (connected_ || connectStep_ != 0) {
    Disconnect();
    ShowConnectionState();
    return;
  }
  StartConnect();
}

// After a transfer was aborted the sending controls are still enabled, but nothing may be
// sent on a socket that is still connecting; ShowConnectionState sets them at its end. A
// failed connect logs nothing; ShowConnectResult says why where the user looks.
void ClientWindow::StartConnect() {
  hostBalloon_->hide();
  connectHost_ = hostBox_->text().toStdString();
  connectPort_ = portBox_->text().toStdString();
  EnableSending(false);
  const std::optional<std::uint64_t> step =
      Posted(sender_->Connect(connectHost_, connectPort_, connectLimit_));
  if (!step) {
    ShowConnectionState();
    return;
  }
  connectStep_ = *step;
}

void ClientWindow::Disconnect() {
  connected_ = false;
  connectStep_ = 0;
  (void)Posted(sender_->Disconnect());
}

std::optional<std::uint64_t> ClientWindow::Posted(const StatusOr<std::uint64_t>& step) {
  if (!step.IsOk()) {
    ErrorBox::Show(this, step.GetStatus().Message());
    return std::nullopt;
  }
  // The step may close the socket; the watch is set again once no step runs.
  peerWatch_.setEnabled(false);
  ++pending_;
  return step.Value();
}

// Also after a click on the checkable button, which has toggled itself already.
void ClientWindow::ShowConnectionState() {
  hostBox_->setEnabled(!connected_);
  portBox_->setEnabled(!connected_);
  connectButton_->setChecked(connected_);
  EnableSending(connected_);
}

// A connection goes straight on to the line, so that typing replaces it and Return sends it.
// A failure shows beside the host box, where the user typed what failed, and stays in its
// tooltip.
void ClientWindow::ShowConnectResult(const ConnectResult& attempt) {
  if (attempt.outcome == ConnectOutcome::Connected) {
    hostBox_->setToolTip(QString());
    hostBox_->setAccessibleDescription(QString());
    lineBox_->setFocus();
    lineBox_->selectAll();
    return;
  }
  const std::optional<std::string> why =
      ConnectFailureText(attempt, connectHost_, connectPort_, connectLimit_);
  if (!why) return;
  const QString text = QString::fromStdString(*why);
  // A tooltip takes text that looks like markup for markup: the host is the user's text.
  hostBox_->setToolTip(TooltipMarkup(text.toHtmlEscaped()));
  hostBox_->setAccessibleDescription(text);
  hostBalloon_->ShowBeside(*hostBox_, text);
}

// A step that a disconnect ended tells nothing of the connection the window has now. A
// server that left an idle connection ends it as the connect button does; a transfer that
// aborted it leaves the controls as they were, and the next press connects anew.
void ClientWindow::StepEnded(const SenderThread::End& end) {
  AssertOnWindowThread();
  --pending_;
  if (end.number == messageStep_) {
    message_ = Message::None;
    messageStep_ = 0;
  }
  const bool wasConnected = connected_;
  if (!end.cancelled) connected_ = end.connected;
  if (end.number == connectStep_) {
    connectStep_ = 0;
    ShowConnectionState();
    if (end.connect) ShowConnectResult(*end.connect);
  } else if (end.step == SenderThread::Step::PeerCheck && wasConnected && !connected_) {
    ShowConnectionState();
  }
  if (!end.failure.IsOk()) ErrorBox::Show(this, end.failure.Message());
  if (Working()) return;
  if (connected_) WatchPeer(end.descriptor);
  emit Idle();
}

void ClientWindow::WatchPeer(int descriptor) {
  peerWatch_.setEnabled(false);
  peerWatch_.setSocket(descriptor);
  peerWatch_.setEnabled(true);
}

// The server never sends, so whatever makes its socket readable is looked at on the sender
// thread, which disconnects as a click on the connect button does. A step under way has the
// peer to itself: a peer that has gone fails its sends, and the watch waits for its end.
void ClientWindow::PeerStirred() {
  AssertOnWindowThread();
  peerWatch_.setEnabled(false);
  if (Working()) return;
  (void)Posted(sender_->CheckPeer());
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
  if (const std::optional<std::uint64_t> step = Posted(sender_->SendLine(text))) {
    message_ = Message::Line;
    messageStep_ = *step;
  }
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

// Only a drop brings a folder; the first chosen file goes as it is.
void ClientWindow::SendFiles(const QStringList& fileNames, bool firstAsChosen,
                             const char* notConnected) {
  std::vector<FileToSend> files;
  for (const QString& fileName : fileNames) {
    const bool asChosen = firstAsChosen && files.empty();
    files.push_back({fileName.toStdString(), QFile::encodeName(fileName).toStdString(),
                     !asChosen && QFileInfo(fileName).isDir()});
  }
  if (const std::optional<std::uint64_t> step =
          Posted(sender_->SendFiles(std::move(files), notConnected))) {
    message_ = Message::File;
    messageStep_ = *step;
  }
}

// Each as if chosen in the dialog. Nothing is sent without a connection.
void ClientWindow::SendDroppedFiles(const QStringList& fileNames) {
  AssertOnWindowThread();
  if (!connected_) {
    Display(client_log::DroppedWhileNotConnected);
    return;
  }
  if (!MayStartMessage()) return;
  SendFiles(fileNames, false, client_log::DroppedWhileNotConnected);
}
