#pragma once
// The Server program's one window (Form1): starts and stops the listener on the typed port
// and shows what the sessions of the accepted connections report, in the log and the gauge.
// Received files land in downloads/ below the working directory; the log names that folder
// and opens it, and files that arrive while the user looks elsewhere raise notices, a few
// seconds apart at most. While it listens it announces itself on the local network (DNS-SD
// through Avahi), and the port box's tooltip says under which name, or that it is not.
//
// Each connection is greeted before its session (greeting.h): a peer that encrypts is known
// by its key, which the port box's tooltip and the log's menu show of this Server; a sender
// whose key is not known waits while the admission panel asks the user; and the toolbar's
// padlock says whether the Server takes trusted senders only, as it keeps in server.conf.
//
// The sessions, on the listener's worker threads, reach the window only through its
// WindowReports. All methods are for the window's thread, except Display, BeginTransfer and
// Progress.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/dnssd/service_announcer.h"
#include "common/ui/program_window.h"
#include "common/ui/window_reports.h"
#include "server/core/admission_requests.h"
#include "server/core/download_paths.h"
#include "server/core/file_registry.h"
#include "server/core/greeting.h"
#include "server/core/server_credentials.h"
#include "server/core/session.h"
#include "server/core/tcp_listener.h"
#include "server/notifier.h"

class AdmissionPanel;
class QAction;
class QMenu;
class QLineEdit;
class QUrl;
class TcpConnection;

class ServerWindow : public ProgramWindow {
  Q_OBJECT
public:
  explicit ServerWindow(QWidget* parent = nullptr);
  // Ends every running session before any control goes, so that none reaches a released
  // window; their last lines are not logged.
  ~ServerWindow() override;

  // Seams for tests. What OnFirstShow calls when the download directory cannot be made, after
  // it has said why in the log, on standard error and in an error box, to end the program
  // (by default the application exits with 1 once its event loop runs); where notices of
  // received files go (the desktop's notification service), and how long each notice keeps
  // the next from showing; what opens the
  // download folder from the log's menu (the desktop's file manager); how long a peer may
  // send nothing mid-file before its transfer is aborted, how long a peer may take over its
  // handshake, and how long an unknown sender waits for the user's answer (these three only
  // while no connection is greeted or served: the sessions read them from their own threads).
  void SetTerminate(std::function<void()> terminate);
  void SetNotifier(std::unique_ptr<Notifier> notifier,
                   std::chrono::milliseconds quiet = FileNotices::Quiet);
  void SetFolderOpener(std::function<bool(const QUrl&)> open);
  void SetStallLimit(std::chrono::milliseconds limit);
  void SetHandshakeLimit(std::chrono::milliseconds limit);
  void SetAnswerLimit(std::chrono::milliseconds limit);

  // The port the listener has bound while started, 0 while stopped.
  [[nodiscard]] std::uint16_t BoundPort() const;
  // Connections greeted or served now, from this start and earlier ones; and of them those
  // past their greeting, in a session.
  [[nodiscard]] std::size_t RunningSessions() const;
  [[nodiscard]] std::size_t ServedSessions() const;

protected:
  void closeEvent(QCloseEvent* event) override;

private:
  void CreateControls();

  void OnFirstShow() override;
  void OpenDownloads();
  // Once, before the listener first starts: the credentials, whatever of them can be had,
  // and whom the Server takes, as server.conf keeps it.
  void LoadCredentials();
  void ReadTrustedOnly();
  // The user's click on the padlock: the setting switched, logged and kept.
  void SwitchTrustedOnly(bool trustedOnly);
  void ShowTrustedOnly();
  void StartOrStop();
  // Starts the listener on the port typed, or stops it, with its log line.
  [[nodiscard]] Status SwitchListener();
  void ShowListenerState();
  // Starts or ends the announcement with the listener; Avahi's word reaches the tooltip
  // through queued calls, and those of an earlier start are dropped.
  void Announce(bool listening);
  void ShowAnnouncement(ServiceAnnouncer::State state, const QString& name);
  // What Avahi said last (empty while stopped) and this Server's key.
  void ShowPortTip();
  // Worker threads: whether an accepted connection is to be served, and then its session.
  [[nodiscard]] bool GreetConnection(TcpConnection& clientSocket);
  void ServeConnection(TcpConnection& clientSocket);

  // Tells the user of a complete file when this window is not the active one: the window
  // asks for attention and the desktop shows a notice.
  void NotifyFileReceived(const std::string& name);
  // The log's own menu with entries that open the download folder and copy this Server's
  // key.
  void ShowLogMenu(const QPoint& at);
  void AddKeyEntry(QMenu& menu);

  QAction* startStopButton_ = nullptr;
  QAction* trustedOnlyButton_ = nullptr;
  QLineEdit* portBox_ = nullptr;
  AdmissionPanel* admissionPanel_ = nullptr;
  // The announcement's part of the port box's tooltip, as markup.
  QString announcementTip_;

  // downloads/ below the working directory the window was made in.
  const DownloadPaths downloadPaths_;
  std::function<void()> terminate_;
  std::function<bool(const QUrl&)> openFolder_;
  std::unique_ptr<FileNotices> notices_ =
      std::make_unique<FileNotices>(std::make_unique<DesktopNotifier>());

  // What the sessions report, and the files they are writing right now; the sessions must
  // outlive neither.
  WindowReports<StoredFile> sessionReports_;
  FileRegistry filesBeingWritten_;
  SessionSettings sessionSettings_;
  bool downloadsOpened_ = false;
  // The senders waiting for the user's answer, which the panel shows; closed while stopped.
  AdmissionRequests admissionRequests_;
  // Null until loaded; then what greeting_ points into.
  std::unique_ptr<const ServerCredentials> credentials_;
  // Read by the greetings on their threads: set before the first start, and from then on
  // only trustedOnly changes.
  GreetingSettings greeting_;
  std::unique_ptr<ServiceAnnouncer> announcer_;
  unsigned announcements_ = 0;
  // Declared last, so that it would also go first; the destructor ends it explicitly.
  TcpListener listener_;
};
