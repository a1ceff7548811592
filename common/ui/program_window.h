#pragma once
// What both program windows are made of: a toolbar along the top, the gauge and the log
// along the bottom, Display, BeginTransfer and Progress callable from any thread, the outer
// size and position of the window's form, and OnFirstShow when the window is first shown.
// Each window adds its own controls with the Add* helpers, which give every control its object
// name from control_names.h (tests and the benchmark find controls by it) and an accessible
// name. Window thread only, except Display, BeginTransfer and Progress.
#include <QKeySequence>
#include <QRect>
#include <QThread>
#include <QWidget>

#include <cstdint>
#include <string_view>

#include "common/ui/outer_geometry.h"
#include "common/ui/window_edges.h"

class ActivityLog;
class GaugeWidget;
class QAction;
class QLabel;
class QLineEdit;
class QToolBar;
class WindowReporter;

struct WindowLayout {
  const char* caption;
  QRect outer;  // frame included
  EdgeHeights heights;
};

class ProgramWindow : public QWidget {
  Q_OBJECT
public:
  // One time-stamped line in the log. Any thread; the lines of one thread keep their order.
  void Display(std::string_view text);
  // A transfer of size bytes of the file called name begins; see WindowReporter. Any thread.
  void BeginTransfer(std::string_view name, std::int64_t size);
  // The gauge at the percentage of position in size. Any thread.
  void Progress(std::int64_t position, std::int64_t size);

protected:
  ProgramWindow(const WindowLayout& layout, QWidget* parent);

  // Stops a debug build where a window-thread-only method runs on another thread.
  void AssertOnWindowThread() const {
    Q_ASSERT_X(QThread::currentThread() == thread(), "ProgramWindow",
               "a window-thread-only method ran on another thread");
  }

  // Runs once, when the window is shown for the first time.
  virtual void OnFirstShow() = 0;
  // For a window going away, before it waits for the threads that call Display: from then on
  // their lines are dropped and none of them waits for the log.
  void CloseLog();
  // What Display, BeginTransfer and Progress go through, for what reports on the window's
  // behalf from other threads; it lives as long as the window.
  [[nodiscard]] WindowReporter& Reporter() const { return *reporter_; }

  // A toolbar button that shows its picture only and takes no keyboard focus. Its hint names
  // the shortcut after the given text; a disabled button's shortcut does nothing.
  QAction* AddButton(const char* name, const char* picture, const char* caption,
                     const QString& hint, const QKeySequence& shortcut);
  void AddSeparator(const char* name);
  QLabel* AddLabel(const char* name, const char* caption, QPoint at);
  // An edit box of the windows' one size, named for the user by the label beside it.
  QLineEdit* AddEdit(const char* name, const char* text, QPoint at, QLabel* label);
  // The log's place in the tab order is first, the toolbar takes no focus.
  void SetTabOrder(std::initializer_list<QWidget*> after);

  void showEvent(QShowEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

  QToolBar* toolBar_ = nullptr;
  GaugeWidget* gauge_ = nullptr;
  ActivityLog* log_ = nullptr;

private:
  EdgeHeights heights_;
  OuterGeometry geometry_;
  WindowReporter* reporter_ = nullptr;
};
