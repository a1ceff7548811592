#include "server_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QUrl>

#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <system_error>

#include "activity_log.h"
#include "error_box.h"
#include "system_error.h"
#include "text.h"

namespace {

constexpr std::string_view DownloadDir = "downloads/";

const SessionSettings Settings{.downloadDir = std::string(DownloadDir)};

const FormLayout Layout{.caption = "Server",
                        .outer = QRect(206, 112, 475, 382),
                        .heights = {.toolBar = 29, .gauge = 56, .log = 225}};

void QuitWhenEventLoopRuns() {
  // FormShow runs before exec() has started, when exit() alone would be lost.
  QMetaObject::invokeMethod(
      qApp, [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
}

}  // namespace

ServerWindow::ServerWindow(QWidget* parent)
    : FormBase(Layout, parent),
      terminate_(QuitWhenEventLoopRuns),
      openFolder_([](const QUrl& folder) { return QDesktopServices::openUrl(folder); }),
      TcpServer1([this](TcpConnection& clientSocket) { TcpServer1Accept(clientSocket); }) {
  TcpServer1.LocalPort = "4443";
  CreateControls();
}

ServerWindow::~ServerWindow() {
  // A session may be waiting for this thread to take its lines; it must not wait while this
  // thread waits for it to end. What sessions log from here on is not shown.
  CloseLog();
  // Before any member or control goes: no session may report to a window being released.
  TcpServer1.EndAllSessions();
}

void ServerWindow::CreateControls() {
  ButtonStartStop =
      AddButton("ButtonStartStop", ":/server/icons/startstop.svg", "ButtonStartStop",
                QStringLiteral("Старт/стоп сервера"), QKeySequence(Qt::CTRL | Qt::Key_K));
  ButtonStartStop->setCheckable(true);
  connect(ButtonStartStop, &QAction::triggered, this, &ServerWindow::ButtonStartStopClick);

  lbl1 = AddLabel("lbl1", "Port", {8, 40});
  EditPort = AddEdit("EditPort", "4443", {40, 40}, lbl1);
  // Return starts the listener; the box is disabled while it runs.
  connect(EditPort, &QLineEdit::returnPressed, ButtonStartStop, &QAction::trigger);
  SetTabOrder({EditPort});
  Memo1->setFocus();

  Memo1->setToolTip(QStringLiteral("Received files land in ") + DownloadFolder());
  // Where files land matters most while the user works in another window, such as the file
  // manager; Qt shows tooltips of a window that is not active only with this, which the
  // window then does for all its controls.
  setAttribute(Qt::WA_AlwaysShowToolTips);
  Memo1->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(Memo1, &QWidget::customContextMenuRequested, this, &ServerWindow::ShowLogMenu);
}

void ServerWindow::SetTerminate(std::function<void()> terminate) {
  terminate_ = std::move(terminate);
}

void ServerWindow::SetNotifier(std::unique_ptr<Notifier> notifier,
                               std::chrono::milliseconds quiet) {
  notices_ = std::make_unique<FileNotices>(std::move(notifier), quiet);
}

void ServerWindow::SetFolderOpener(std::function<bool(const QUrl&)> open) {
  openFolder_ = std::move(open);
}

QString ServerWindow::DownloadFolder() {
  return QString::fromStdString(std::filesystem::absolute(DownloadDir).lexically_normal().string());
}

void ServerWindow::ShowLogMenu(const QPoint& at) {
  const std::unique_ptr<QMenu> menu(Memo1->createStandardContextMenu());
  menu->setObjectName(QStringLiteral("LogMenu"));
  menu->addSeparator();
  QAction* open = menu->addAction(QStringLiteral("Open downloads folder"));
  open->setObjectName(QStringLiteral("OpenDownloads"));
  connect(open, &QAction::triggered, this, [this] {
    const QUrl folder = QUrl::fromLocalFile(DownloadFolder());
    // Without a file manager nothing opens; the user is told where the files are instead.
    if (!openFolder_(folder))
      Display("#Cannot open the folder \"" + DownloadFolder().toStdString() +
              "\": the desktop has no program for it");
  });
  menu->exec(Memo1->mapToGlobal(at));
}

void ServerWindow::FileReceived(const std::string& path) {
  // Queued even from this thread, so that the notice follows the file's log lines.
  QMetaObject::invokeMethod(
      this, [this, path] { NoticeReceived(path); }, Qt::QueuedConnection);
}

void ServerWindow::NoticeReceived(const std::string& path) {
  if (isActiveWindow()) return;
  QApplication::alert(this);
  // The name as received, bytes and all, for the notice to show what the log shows.
  notices_->FileReceived(FinalComponent(path, "/"),
                         QFileInfo(QString::fromStdString(path)).absolutePath());
}

std::uint16_t ServerWindow::BoundPort() const { return TcpServer1.BoundPort(); }

std::size_t ServerWindow::RunningSessions() const { return TcpServer1.RunningSessions(); }

void ServerWindow::closeEvent(QCloseEvent* event) {
  FormClose();
  QWidget::closeEvent(event);
}

void ServerWindow::FormShow() {
  std::error_code error;
  if (std::filesystem::is_directory(DownloadDir, error)) return;
  std::filesystem::create_directory(DownloadDir, error);
  if (!error) return;
  Display("cant create dir: " + Quoted(DownloadDir));
  // The window goes at once, so the log alone would leave the user nothing to read.
  const std::string reason = "Cannot create the download folder \"" +
                             DownloadFolder().toStdString() + "\": " + ErrnoText(error.value());
  std::cerr << "Server: " << reason << std::endl;
  // Once the window is up, so that the box stands over the window it speaks for.
  QMetaObject::invokeMethod(
      this,
      [this, reason] {
        ErrorBox::Show(this, reason);
        terminate_();
      },
      Qt::QueuedConnection);
}

void ServerWindow::FormClose() {
  if (TcpServer1.Active()) ButtonStartStopClick();
}

void ServerWindow::ButtonStartStopClick() {
  ErrorBox::RunHandler(
      this,
      [this] {
        if (EditPort->isEnabled()) TcpServer1.LocalPort = EditPort->text().toStdString();
        const Status switched = TcpServer1.SetActive(!TcpServer1.Active());
        // Into the error box, like anything else a handler lets out.
        if (!switched.IsOk()) throw std::runtime_error(switched.Message());
        if (TcpServer1.Active()) {
          Display("Server started at port " + Quoted(TcpServer1.LocalPort));
        } else {
          Display("Server stoped");
          Progress(0, 0);
        }
      },
      [this] { ShowListenerState(); });
}

void ServerWindow::ShowListenerState() {
  ButtonStartStop->setChecked(TcpServer1.Active());
  EditPort->setEnabled(!TcpServer1.Active());
}

void ServerWindow::TcpServer1Accept(TcpConnection& clientSocket) {
  RunSession(clientSocket, *this, CurrentFiles, Settings);
}
