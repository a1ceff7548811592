#include "server/server_window.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSettings>
#include <QUrl>

#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <utility>

#include "common/core/system_error.h"
#include "common/core/text.h"
#include "common/core/wire.h"
#include "common/dnssd/service_name.h"
#include "common/ui/activity_log.h"
#include "common/ui/control_names.h"
#include "common/ui/error_box.h"
#include "server/admission_panel.h"
#include "server/core/server_log_texts.h"

namespace {

namespace names = control_name::server;

constexpr std::string_view DownloadDir = "downloads/";

// The settings file in the settings folder, and its one setting.
constexpr std::string_view SettingsName = "server.conf";
const QString TrustedOnlyKey = QStringLiteral("trustedSendersOnly");

const char OpenPadlock[] = ":/server/icons/padlock-open.svg";
const char ClosedPadlock[] = ":/server/icons/padlock-closed.svg";
const QString TrustedOnlyHint = QStringLiteral("Trusted senders only");

QString OwnKeyText(const Fingerprint& key) {
  return QStringLiteral("This Server's key: ") + QString::fromStdString(key.Grouped());
}

// Kept on purpose, with who relies on it: docs/compatibility.md.
const WindowLayout Layout{.caption = "Server",
                          .outer = QRect(206, 112, 475, 382),
                          .heights = {.toolBar = 29, .gauge = 56, .log = 225}};

void QuitWhenEventLoopRuns() {
  // OnFirstShow runs before exec() has started, when exit() alone would be lost.
  QMetaObject::invokeMethod(
      qApp, [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
}

}  // namespace

ServerWindow::ServerWindow(QWidget* parent)
    : ProgramWindow(Layout, parent),
      downloadPaths_(std::string(DownloadDir)),
      terminate_(QuitWhenEventLoopRuns),
      openFolder_([](const QUrl& folder) { return QDesktopServices::openUrl(folder); }),
      // The folder a session names is the one this window opened, downloadPaths_.
      sessionReports_(Reporter(),
                      [this](const StoredFile& file) { NotifyFileReceived(file.name); }),
      // The panel is made before any session can ask.
      admissionRequests_([this] {
        QMetaObject::invokeMethod(admissionPanel_, &AdmissionPanel::Refresh, Qt::QueuedConnection);
      }),
      listener_([this](TcpConnection& clientSocket) { ServeConnection(clientSocket); },
                [this](TcpConnection& clientSocket) { return GreetConnection(clientSocket); }) {
  CreateControls();
}

ServerWindow::~ServerWindow() {
  // A session may be waiting for this thread to take its lines; it must not wait while this
  // thread waits for it to end. What sessions log from here on is not shown.
  CloseLog();
  // A sender waiting for an answer would hold its worker until its time ran out.
  admissionRequests_.Close();
  // Before any member or control goes: no session may report to a window being released.
  listener_.EndAllSessions();
}

void ServerWindow::CreateControls() {
  startStopButton_ =
      AddButton(names::StartStopButton, ":/server/icons/startstop.svg", "ButtonStartStop",
                QStringLiteral("Старт/стоп сервера"), QKeySequence(Qt::CTRL | Qt::Key_K));
  startStopButton_->setCheckable(true);
  connect(startStopButton_, &QAction::triggered, this, &ServerWindow::StartOrStop);
  trustedOnlyButton_ = AddButton(names::TrustedOnlyButton, OpenPadlock, "ButtonTrustedOnly",
                                 TrustedOnlyHint, QKeySequence(Qt::CTRL | Qt::Key_T));
  QIcon padlock(QString::fromLatin1(OpenPadlock));
  padlock.addFile(QString::fromLatin1(ClosedPadlock), {}, QIcon::Normal, QIcon::On);
  trustedOnlyButton_->setIcon(padlock);
  trustedOnlyButton_->setCheckable(true);
  connect(trustedOnlyButton_, &QAction::triggered, this, &ServerWindow::SwitchTrustedOnly);
  ShowTrustedOnly();

  QLabel* portLabel = AddLabel(names::PortLabel, "Port", {8, 40});
  portBox_ = AddEdit(names::PortBox, wire::DefaultPort, {40, 40}, portLabel);
  // Return starts the listener; the box is disabled while it runs.
  connect(portBox_, &QLineEdit::returnPressed, startStopButton_, &QAction::trigger);
  SetTabOrder({portBox_});
  log_->setFocus();

  log_->setToolTip(QStringLiteral("Received files land in ") +
                   QString::fromStdString(downloadPaths_.Shown()));
  // Where files land matters most while the user works in another window, such as the file
  // manager; Qt shows tooltips of a window that is not active only with this, which the
  // window then does for all its controls.
  setAttribute(Qt::WA_AlwaysShowToolTips);
  log_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(log_, &QWidget::customContextMenuRequested, this, &ServerWindow::ShowLogMenu);
  admissionPanel_ = new AdmissionPanel(admissionRequests_, this);
}

void ServerWindow::SetTerminate(std::function<void()> terminate) {
  AssertOnWindowThread();
  terminate_ = std::move(terminate);
}

void ServerWindow::SetNotifier(std::unique_ptr<Notifier> notifier,
                               std::chrono::milliseconds quiet) {
  notices_ = std::make_unique<FileNotices>(std::move(notifier), quiet);
}

void ServerWindow::SetFolderOpener(std::function<bool(const QUrl&)> open) {
  openFolder_ = std::move(open);
}

void ServerWindow::SetStallLimit(std::chrono::milliseconds limit) {
  AssertOnWindowThread();
  sessionSettings_.stallLimit = limit;
}

void ServerWindow::SetHandshakeLimit(std::chrono::milliseconds limit) {
  AssertOnWindowThread();
  greeting_.handshakeLimit = limit;
}

void ServerWindow::SetAnswerLimit(std::chrono::milliseconds limit) {
  AssertOnWindowThread();
  greeting_.answerLimit = limit;
}

void ServerWindow::ShowLogMenu(const QPoint& at) {
  const std::unique_ptr<QMenu> menu(log_->createStandardContextMenu());
  menu->setObjectName(QString::fromLatin1(names::LogMenu));
  menu->addSeparator();
  QAction* open = menu->addAction(QStringLiteral("Open downloads folder"));
  open->setObjectName(QString::fromLatin1(names::OpenDownloadsEntry));
  connect(open, &QAction::triggered, this, [this] {
    const QUrl folder = QUrl::fromLocalFile(QString::fromStdString(downloadPaths_.Shown()));
    // Without a file manager nothing opens; the user is told where the files are instead.
    if (!openFolder_(folder)) Display(server_log::CannotOpenFolder(downloadPaths_.Shown()));
  });
  AddKeyEntry(*menu);
  menu->exec(log_->mapToGlobal(at));
}

// The whole key, as the user reads it out to the sender's owner or pastes it to them.
void ServerWindow::AddKeyEntry(QMenu& menu) {
  const bool known = credentials_ && credentials_->OwnKey();
  QAction* copy = menu.addAction(
      known ? QStringLiteral("Copy ") + OwnKeyText(*credentials_->OwnKey())
            : QStringLiteral("This Server has no key of its own (see the log of its start)"));
  copy->setObjectName(QString::fromLatin1(names::CopyKeyEntry));
  copy->setEnabled(known);
  if (!known) return;
  const QString grouped = QString::fromStdString(credentials_->OwnKey()->Grouped());
  connect(copy, &QAction::triggered, this,
          [grouped] { QGuiApplication::clipboard()->setText(grouped); });
}

// The name as received, bytes and all, for the notice to show what the log shows.
void ServerWindow::NotifyFileReceived(const std::string& name) {
  AssertOnWindowThread();
  if (isActiveWindow()) return;
  QApplication::alert(this);
  notices_->FileReceived(name, QString::fromStdString(downloadPaths_.Folder()));
}

std::uint16_t ServerWindow::BoundPort() const { return listener_.BoundPort(); }

std::size_t ServerWindow::RunningSessions() const { return listener_.RunningSessions(); }

std::size_t ServerWindow::ServedSessions() const { return listener_.ServedSessions(); }

void ServerWindow::closeEvent(QCloseEvent* event) {
  if (listener_.Listening()) StartOrStop();
  QWidget::closeEvent(event);
}

void ServerWindow::OnFirstShow() {
  std::error_code error;
  if (!std::filesystem::is_directory(DownloadDir, error))
    std::filesystem::create_directory(DownloadDir, error);
  if (!error) {
    OpenDownloads();
    return LoadCredentials();
  }
  Display(server_log::CannotCreateDir + Quoted(DownloadDir));
  // The window goes at once, so the log alone would leave the user nothing to read.
  const std::string reason = "Cannot create the download folder \"" + downloadPaths_.Shown() +
                             "\": " + ErrnoText(error.value());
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

// Once, whether the window was shown first or the listener started: sessions read what it
// set from their own threads, so it never changes after the first start.
void ServerWindow::OpenDownloads() {
  if (std::exchange(downloadsOpened_, true)) return;
  StatusOr<std::shared_ptr<const DownloadDirectory>> opened =
      DownloadDirectory::Open(downloadPaths_);
  if (!opened.IsOk()) {
    Display(server_log::NoteOpening + opened.GetStatus().Message());
    return;
  }
  sessionSettings_.downloads = std::move(opened.Value());
  const std::string& real = sessionSettings_.downloads->RealPlace();
  if (real != downloadPaths_.Folder())
    log_->setToolTip(log_->toolTip() + QStringLiteral(", which leads to ") +
                     QString::fromStdString(real));
}

// The certificate made on the first start names the Server as the network knows it.
void ServerWindow::LoadCredentials() {
  if (credentials_) return;
  credentials_ = std::make_unique<const ServerCredentials>(dnssd::AnnouncedName());
  for (const std::string& problem : credentials_->Problems()) Display(problem);
  greeting_.tls = credentials_->Tls();
  greeting_.trusted = credentials_->Trusted();
  greeting_.requests = &admissionRequests_;
  ReadTrustedOnly();
  ShowPortTip();
}

// Without a settings folder nothing was ever kept, and the Server is open as by default; a
// file that is there and cannot be read may say "trusted only", so the Server takes that.
void ServerWindow::ReadTrustedOnly() {
  if (!credentials_->Folder()) return;
  const QSettings settings(QString::fromStdString(credentials_->Folder()->File(SettingsName)),
                           QSettings::IniFormat);
  bool trustedOnly = settings.value(TrustedOnlyKey, false).toBool();
  if (settings.status() != QSettings::NoError) {
    Display(server_log::CannotReadSettings(settings.fileName().toStdString()));
    trustedOnly = true;
  }
  greeting_.trustedOnly.store(trustedOnly);
  ShowTrustedOnly();
}

void ServerWindow::SwitchTrustedOnly(bool trustedOnly) {
  AssertOnWindowThread();
  LoadCredentials();
  greeting_.trustedOnly.store(trustedOnly);
  ShowTrustedOnly();
  Display(trustedOnly ? server_log::OnlyTrusted : server_log::OpenToAnyone);
  if (!credentials_->Folder()) return;
  QSettings settings(QString::fromStdString(credentials_->Folder()->File(SettingsName)),
                     QSettings::IniFormat);
  settings.setValue(TrustedOnlyKey, trustedOnly);
  settings.sync();
  if (settings.status() != QSettings::NoError)
    Display(server_log::CannotKeepSettings(settings.fileName().toStdString()));
}

void ServerWindow::ShowTrustedOnly() {
  const bool trustedOnly = greeting_.trustedOnly.load();
  trustedOnlyButton_->setChecked(trustedOnly);
  const QString shortcut = trustedOnlyButton_->shortcut().toString(QKeySequence::NativeText);
  trustedOnlyButton_->setToolTip(
      TrustedOnlyHint +
      (trustedOnly ? QStringLiteral(" is on: plain connections and unknown keys are refused")
                   : QStringLiteral(" is off: the Server is open to anyone on the network")) +
      QStringLiteral(" (") + shortcut + QStringLiteral(")"));
}

// A start that fails shows why in the error box, once the controls say that nothing
// listens.
void ServerWindow::StartOrStop() {
  AssertOnWindowThread();
  OpenDownloads();
  LoadCredentials();
  Status switched;
  ErrorBox::RunHandler(
      this, [this, &switched] { switched = SwitchListener(); }, [this] { ShowListenerState(); });
  if (!switched.IsOk()) ErrorBox::Show(this, switched.Message());
}

Status ServerWindow::SwitchListener() {
  if (listener_.Listening()) {
    listener_.Stop();
    // Nobody is there to answer while it is stopped.
    admissionRequests_.Close();
    Display(server_log::Stopped);
    // The gauge empties, as for a transfer of nothing.
    BeginTransfer({}, 0);
    return {};
  }
  const std::string port = portBox_->text().toStdString();
  admissionRequests_.Open();
  Status started = listener_.Start({}, port);
  if (started.IsOk()) Display(server_log::StartedAtPort + Quoted(port));
  return started;
}

void ServerWindow::ShowListenerState() {
  startStopButton_->setChecked(listener_.Listening());
  portBox_->setEnabled(!listener_.Listening());
  Announce(listener_.Listening() && listener_.BoundPort() != 0);
}

void ServerWindow::Announce(bool listening) {
  const unsigned current = ++announcements_;
  announcer_.reset();
  announcementTip_.clear();
  ShowPortTip();
  if (!listening) return;
  ShowAnnouncement(ServiceAnnouncer::State::Waiting, {});
  announcer_ = std::make_unique<ServiceAnnouncer>(
      dnssd::AnnouncedName(), listener_.BoundPort(),
      [this, current](ServiceAnnouncer::State state, const std::string& name) {
        QMetaObject::invokeMethod(
            this,
            [this, current, state, name = QString::fromStdString(name)] {
              if (current == announcements_) ShowAnnouncement(state, name);
            },
            Qt::QueuedConnection);
      },
      // A hint for the Clients' locks: only a Server with its key can take a handshake.
      /*encrypts=*/greeting_.tls != nullptr);
}

void ServerWindow::ShowAnnouncement(ServiceAnnouncer::State state, const QString& name) {
  AssertOnWindowThread();
  // A tooltip takes text that looks like markup for markup: the name holds the user's.
  announcementTip_ =
      state == ServiceAnnouncer::State::Announced
          ? QStringLiteral("Announced on the local network as \"%1\"").arg(name).toHtmlEscaped()
          : QStringLiteral("Not announced on the local network");
  ShowPortTip();
}

// A line each: what is said of the announcement, and the key, for as long as there is one.
void ServerWindow::ShowPortTip() {
  QStringList paragraphs;
  if (!announcementTip_.isEmpty()) paragraphs.append(announcementTip_);
  if (credentials_ && credentials_->OwnKey())
    paragraphs.append(OwnKeyText(*credentials_->OwnKey()).toHtmlEscaped());
  // Each on one row, as TooltipMarkup (marked_name.h) has it, and without the gap rich text
  // leaves between paragraphs.
  QString tip;
  for (const QString& paragraph : paragraphs)
    tip += QStringLiteral("<p style='white-space:pre; margin:0'>") + paragraph +
           QStringLiteral("</p>");
  portBox_->setToolTip(tip);
}

bool ServerWindow::GreetConnection(TcpConnection& clientSocket) {
  return Greet(clientSocket, sessionReports_, greeting_);
}

void ServerWindow::ServeConnection(TcpConnection& clientSocket) {
  ServeSession(clientSocket, sessionReports_, filesBeingWritten_, sessionSettings_);
}
