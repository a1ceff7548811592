#pragma once
// The Server program's one window (Form1): starts and stops the listener on the typed port
// and shows what the sessions of the accepted connections report, in the log and the gauge.
//
// All methods are for the window's thread, except Display and Progress, which the sessions
// call from the listener's worker threads.
#include <QWidget>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "file_registry.h"
#include "listener.h"
#include "outer_geometry.h"
#include "session.h"

class QAction;
class QCloseEvent;
class QLabel;
class QLineEdit;
class QMoveEvent;
class QResizeEvent;
class QShowEvent;
class QToolBar;
class ActivityLog;
class Gauge;
class TcpConnection;
class WindowReporter;

class TForm1 : public QWidget, public SessionSink {
  Q_OBJECT
public:
  explicit TForm1(QWidget* parent = nullptr);
  // Ends every running session before any control goes, so that none reaches a released
  // window; their last lines are not logged.
  ~TForm1() override;

  // One time-stamped line in the log. Any thread; the lines of one thread keep their order.
  void Display(std::string_view text) override;
  // The gauge at the percentage of position in size. Any thread.
  void Progress(std::int64_t position, std::int64_t size) override;

  // What FormShow calls when the download directory cannot be made, to end the program. The
  // default asks the application to exit with 1 once its event loop runs.
  void SetTerminate(std::function<void()> terminate);

  // The port the listener has bound while started, 0 while stopped.
  [[nodiscard]] std::uint16_t BoundPort() const;
  // Sessions running now, from this start and earlier ones.
  [[nodiscard]] std::size_t RunningSessions() const;

protected:
  void showEvent(QShowEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

private:
  void CreateControls();

  void FormShow();
  void FormClose();
  void ButtonStartStopClick();
  void ShowListenerState();
  // Worker thread: serves one accepted connection until its session ends.
  void TcpServer1Accept(TcpConnection& clientSocket);

  QToolBar* ToolBar1 = nullptr;
  QAction* ButtonStartStop = nullptr;
  QLabel* lbl1 = nullptr;
  QLineEdit* EditPort = nullptr;
  Gauge* Gauge1 = nullptr;
  ActivityLog* Memo1 = nullptr;
  WindowReporter* reporter_ = nullptr;

  std::function<void()> terminate_;
  OuterGeometry geometry_;

  // The files the sessions are writing right now; the sessions must not outlive it.
  FileRegistry CurrentFiles;
  // Declared last, so that it would also go first; the destructor ends it explicitly.
  TcpListener TcpServer1;
};
