#include "unitclient.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QToolBar>
#include <QToolButton>
#include <QWindow>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "activity_log.h"
#include "error_box.h"
#include "event_pump.h"
#include "file_io.h"
#include "form_edges.h"
#include "form_font.h"
#include "gauge_widget.h"
#include "logline.h"
#include "system_error.h"
#include "text.h"
#include "window_reporter.h"
#include "wire.h"

// Q_INIT_RESOURCE must not be used inside a namespace; the pictures live in a static library,
// whose resource initializer the linker would otherwise drop.
static void InitClientResources() { Q_INIT_RESOURCE(client); }

namespace {

constexpr QRect OuterRect(708, 112, 563, 399);
constexpr EdgeHeights Heights{.toolBar = 29, .gauge = 49, .log = 201};
constexpr QSize EditSize(121, 21);

// The file is read in pieces this large and sent from them in blocks of BlockSize, so that
// the disk is not asked for every block.
constexpr std::size_t ReadAheadSize = 256 * 1024;

QAction* AddButton(QToolBar* toolBar, const char* name, const char* picture, const char* caption,
                   const QString& hint) {
  auto* action =
      toolBar->addAction(QIcon(QString::fromLatin1(picture)), QString::fromLatin1(caption));
  action->setObjectName(QString::fromLatin1(name));
  action->setToolTip(hint);
  QWidget* button = toolBar->widgetForAction(action);
  button->setObjectName(QString::fromLatin1(name));
  button->setFocusPolicy(Qt::NoFocus);
  return action;
}

QAction* AddSeparator(QToolBar* toolBar, const char* name) {
  QAction* separator = toolBar->addSeparator();
  separator->setObjectName(QString::fromLatin1(name));
  return separator;
}

QLabel* AddLabel(QWidget* parent, const char* name, const char* caption, int x, int y) {
  auto* label = new QLabel(QString::fromLatin1(caption), parent);
  label->setObjectName(QString::fromLatin1(name));
  label->move(x, y);
  label->adjustSize();
  return label;
}

QLineEdit* AddEdit(QWidget* parent, const char* name, const char* text, int x, int y) {
  auto* edit = new QLineEdit(QString::fromLatin1(text), parent);
  edit->setObjectName(QString::fromLatin1(name));
  edit->setGeometry(QRect(QPoint(x, y), EditSize));
  return edit;
}

void SetCaption(QLabel* label, std::size_t number) {
  label->setText(QString::number(number));
  label->adjustSize();
}

bool IsExistingFile(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

// Empties the held optional when the scope ends, however it ends.
template <class T>
class EmptyOnExit {
public:
  explicit EmptyOnExit(std::optional<T>& held) : held_(held) {}
  ~EmptyOnExit() { held_.reset(); }
  EmptyOnExit(const EmptyOnExit&) = delete;
  EmptyOnExit& operator=(const EmptyOnExit&) = delete;

private:
  std::optional<T>& held_;
};

}  // namespace

namespace UnitClient {

TForm1::FileChooserFunction TForm1::FileChooser = &TForm1::OpenDialog1;

QString TForm1::OpenDialog1(QWidget* parent) {
  QFileDialog dialog(parent);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setFilter(dialog.filter() | QDir::Hidden | QDir::System);
  if (dialog.exec() != QDialog::Accepted) return {};
  const QStringList chosen = dialog.selectedFiles();
  return chosen.isEmpty() ? QString() : chosen.first();
}

TForm1::TForm1(QWidget* parent) : QWidget(parent), geometry_(*this, OuterRect) {
  InitClientResources();
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral("Client"));
  setFont(FormFont());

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
  if (TcpClient1.Active()) TcpClient1.Close();
  TcpClient1.SetRemoteHost(EditHost->text().toStdString());
  TcpClient1.SetRemotePort(EditPort->text().toStdString());
  TcpClient1.Open();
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
  ++connectionSerial_;
  Display("Connected to " + Quoted(TcpClient1.RemoteHost() + ":" + TcpClient1.RemotePort()));
}

void TForm1::TcpClient1Disconnect() {
  Display("Disconnected from " + Quoted(TcpClient1.RemoteHost() + ":" + TcpClient1.RemotePort()));
}

bool TForm1::RefusedDuringTransfer() {
  if (!CurrentFile) return false;
  Display("# A file is being sent; wait until it ends");
  return true;
}

void TForm1::ButtonSendLineClick() {
  ErrorBox::RunHandler(
      this,
      [this] {
        if (!RefusedDuringTransfer()) SendLine();
      },
      [] {});
}

void TForm1::SendLine() {
  const auto boxText = [this] { return EditLine->text().toStdString(); };
  if (Trimmed(boxText()).empty()) return;
  const std::string trimmed = Trimmed(boxText());
  if (trimmed != boxText()) EditLine->setText(QString::fromStdString(trimmed));
  Display(BlockOpen);
  Display("| Send string " + Quoted(boxText()));
  try {
    // The pair would end the line early and make the rest read as a marker.
    if (boxText().find(wire::LineEnd) != std::string::npos) {
      Display("# The line contains a line break; it cannot be sent");
      return;
    }
    (void)TcpClient1.SendTextLine(wire::LineMarker);
    const ssize_t sent = TcpClient1.SendTextLine(boxText());
    Display("| Send bytes: " + Quoted(std::to_string(sent)));
    Display("| Send length: " + std::to_string(boxText().size()));
    Display(BlockClose);
  } catch (const std::exception& e) {
    Display(std::string("# ") + e.what());
  }
}

void TForm1::ButtonSendFileClick() {
  ErrorBox::RunHandler(
      this,
      [this] {
        if (RefusedDuringTransfer()) return;
        const QString fileName = FileChooser(this);
        if (fileName.isEmpty()) return;
        Display("Отправка файла " + Quoted(fileName.toStdString()));
        SendFile(fileName);
      },
      [] {});
}

void TForm1::SendFile(const QString& fileName) {
  const std::string path = QFile::encodeName(fileName).toStdString();
  if (!IsExistingFile(path) || !TcpClient1.Connected()) return;
  const std::string name(FinalComponent(path, "/"));
  // A line break in the name would end the name line early and garble the message.
  if (name.find(wire::LineEnd) != std::string::npos) {
    Display("# The file name contains a line break; it cannot be sent");
    return;
  }
  CurrentFile = OpenForSending(path);
  const EmptyOnExit<OpenFile> release(CurrentFile);
  Progress(0, 0);
  TransferCurrentFile(name);
}

TForm1::OpenFile TForm1::OpenForSending(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) throw SystemError("Cannot open file " + Quoted(path), errno);
  struct stat status {};
  if (::fstat(fd.Get(), &status) != 0) throw SystemError("Cannot read file " + Quoted(path), errno);
  return OpenFile{std::move(fd), std::int64_t(status.st_size), 0};
}

void TForm1::TransferCurrentFile(const std::string& name) {
  try {
    SendHeader(name);
    if (!SendContent()) {
      Display("# Transfer cancelled: disconnected");
      return;
    }
  } catch (const std::exception& e) {
    Display(std::string("# ") + e.what());
    AbortConnection();
    return;
  }
  Display("| File " + Quoted(name) + " sent");
  Display(BlockClose);
}

void TForm1::SendHeader(const std::string& name) {
  const std::string size = std::to_string(CurrentFile->size);
  Display(BlockOpen);
  Display("| Send marker string " +
          Quoted(std::string(wire::FileMarker) + ":" + name + ":" + size));
  SendHeaderLine(wire::FileMarker);
  Display("| File name: " + Quoted(name));
  SendHeaderLine(name);
  Display("| File size: " + Quoted(size));
  SendHeaderLine(size);
  Display("| Sending...");
}

// A header the server did not get would make it read the content as lines.
void TForm1::SendHeaderLine(std::string_view text) {
  if (TcpClient1.SendTextLine(text) < 0) throw SystemError("Send failed", errno);
}

// False when the connection was closed while window events ran; raises when the file or
// the connection fails. Either way the wire then carries fewer bytes than announced, and
// the connection must not carry anything more.
bool TForm1::SendContent() {
  const std::uint64_t connection = connectionSerial_;
  const auto buffer = std::make_unique_for_overwrite<char[]>(ReadAheadSize);
  EventPump events;
  while (CurrentFile->position < CurrentFile->size) {
    const std::size_t wanted = std::size_t(
        std::min<std::int64_t>(ReadAheadSize, CurrentFile->size - CurrentFile->position));
    const ReadResult read = ReadUpTo(CurrentFile->fd.Get(), buffer.get(), wanted);
    if (read.error != 0) throw SystemError("Cannot read file", read.error);
    const std::size_t got = read.count;
    if (!SendBlocks(buffer.get(), got, connection, events)) return false;
    if (got < wanted)
      throw std::runtime_error("File ended after " + std::to_string(CurrentFile->position) +
                               " of " + std::to_string(CurrentFile->size) + " bytes");
  }
  return true;
}

// One send per block, and the window's events after each: clicks and the close of the
// window arrive here, so the connection and the file are checked again afterwards.
bool TForm1::SendBlocks(const char* data, std::size_t count, std::uint64_t connection,
                        EventPump& events) {
  for (std::size_t offset = 0; offset < count; offset += wire::BlockSize) {
    const std::size_t block = std::min(wire::BlockSize, count - offset);
    SendBlock(data + offset, block);
    CurrentFile->position += std::int64_t(block);
    Progress(CurrentFile->position, CurrentFile->size);
    events.AfterBlock();
    if (!CurrentFile || !TcpClient1.Connected() || connectionSerial_ != connection) return false;
  }
  return true;
}

// A send that takes part of the block is followed by one for the rest, so the content stays
// whole on the wire.
void TForm1::SendBlock(const char* data, std::size_t count) {
  while (count > 0) {
    const ssize_t sent = TcpClient1.SendBytes(data, count);
    if (sent < 0) throw SystemError("Send failed", errno);
    if (sent == 0) throw std::runtime_error("Send failed: the connection took no bytes");
    data += sent;
    count -= std::size_t(sent);
  }
}

void TForm1::AbortConnection() {
  Display(AbortLine);
  TcpClient1.Close();
  CurrentFile.reset();
}

}  // namespace UnitClient
