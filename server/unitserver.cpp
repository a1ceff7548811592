#include "unitserver.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMoveEvent>
#include <QResizeEvent>
#include <QShowEvent>
#include <QToolBar>
#include <QWindow>

#include <filesystem>
#include <string>
#include <system_error>

#include "activity_log.h"
#include "error_box.h"
#include "form_edges.h"
#include "gauge_widget.h"
#include "text.h"
#include "window_reporter.h"

// The resources live in a static library, whose unreferenced objects the linker would drop.
static void InitServerResources() { Q_INIT_RESOURCE(server); }

namespace {

constexpr std::string_view DownloadDir = "downloads/";

const SessionSettings Settings{.downloadDir = std::string(DownloadDir)};

constexpr QRect OuterRect(206, 112, 475, 382);
constexpr EdgeHeights Heights{.toolBar = 29, .gauge = 56, .log = 225};

void QuitWhenEventLoopRuns() {
  // FormShow runs before exec() has started, when exit() alone would be lost.
  QMetaObject::invokeMethod(qApp, [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
}

}  // namespace

TForm1::TForm1(QWidget* parent)
    : QWidget(parent),
      terminate_(QuitWhenEventLoopRuns),
      geometry_(*this, OuterRect),
      TcpServer1([this](TcpConnection& clientSocket) { TcpServer1Accept(clientSocket); }) {
  static const bool resourcesLoaded = (InitServerResources(), true);
  (void)resourcesLoaded;
  TcpServer1.LocalPort = "4443";
  CreateControls();
}

TForm1::~TForm1() {
  // A session may be waiting for this thread to take its lines; it must not wait while this
  // thread waits for it to end. What sessions log from here on is not shown.
  reporter_->Close();
  // Before any member or control goes: no session may report to a window being released.
  TcpServer1.EndAllSessions();
}

void TForm1::CreateControls() {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral("Server"));

  ToolBar1 = MakeFormToolBar(this);

  ButtonStartStop = ToolBar1->addAction(QIcon(QStringLiteral(":/server/icons/startstop.svg")),
                                        QStringLiteral("ButtonStartStop"));
  ButtonStartStop->setObjectName(QStringLiteral("ButtonStartStop"));
  ButtonStartStop->setCheckable(true);
  ButtonStartStop->setToolTip(QStringLiteral("Старт/стоп сервера"));
  connect(ButtonStartStop, &QAction::triggered, this, &TForm1::ButtonStartStopClick);

  lbl1 = new QLabel(QStringLiteral("Port"), this);
  lbl1->setObjectName(QStringLiteral("lbl1"));
  lbl1->move(8, 40);
  lbl1->adjustSize();

  EditPort = new QLineEdit(QStringLiteral("4443"), this);
  EditPort->setObjectName(QStringLiteral("EditPort"));
  EditPort->setGeometry(40, 40, 121, 21);

  Gauge1 = new Gauge(this);
  Gauge1->setObjectName(QStringLiteral("Gauge1"));

  Memo1 = new ActivityLog(this);
  Memo1->setObjectName(QStringLiteral("Memo1"));
  // Tab leaves the log for the next control instead of typing a tab into it.
  Memo1->setTabChangesFocus(true);

  reporter_ = new WindowReporter(Memo1, Gauge1, this);

  setTabOrder(Memo1, ToolBar1);
  setTabOrder(ToolBar1, EditPort);
  Memo1->setFocus();
}

void TForm1::Display(std::string_view text) { reporter_->Display(text); }

void TForm1::Progress(std::int64_t position, std::int64_t size) {
  reporter_->Progress(position, size);
}

void TForm1::SetTerminate(std::function<void()> terminate) { terminate_ = std::move(terminate); }

std::uint16_t TForm1::BoundPort() const { return TcpServer1.BoundPort(); }

std::size_t TForm1::RunningSessions() const { return TcpServer1.RunningSessions(); }

void TForm1::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (geometry_.Shown()) FormShow();
}

void TForm1::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  geometry_.Moved();
}

void TForm1::closeEvent(QCloseEvent* event) {
  FormClose();
  QWidget::closeEvent(event);
}

void TForm1::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  PlaceEdgeControls(*this, Heights, *ToolBar1, *Gauge1, *Memo1);
}

void TForm1::FormShow() {
  std::error_code error;
  if (std::filesystem::is_directory(DownloadDir, error)) return;
  std::filesystem::create_directory(DownloadDir, error);
  if (!error) return;
  Display("cant create dir: " + Quoted(DownloadDir));
  terminate_();
}

void TForm1::FormClose() {
  if (TcpServer1.Active()) ButtonStartStopClick();
}

void TForm1::ButtonStartStopClick() {
  ErrorBox::RunHandler(
      this,
      [this] {
        if (EditPort->isEnabled()) TcpServer1.LocalPort = EditPort->text().toStdString();
        TcpServer1.SetActive(!TcpServer1.Active());
        if (TcpServer1.Active()) {
          Display("Server started at port " + Quoted(TcpServer1.LocalPort));
        } else {
          Display("Server stoped");
          Progress(0, 0);
        }
      },
      [this] { ShowListenerState(); });
}

void TForm1::ShowListenerState() {
  ButtonStartStop->setChecked(TcpServer1.Active());
  EditPort->setEnabled(!TcpServer1.Active());
}

void TForm1::TcpServer1Accept(TcpConnection& clientSocket) {
  RunSession(clientSocket, *this, CurrentFiles, Settings);
}
