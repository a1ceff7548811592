/*
 * Builds the common frame of a window and routes its events. The constructor makes the toolbar,
 * gauge and log as children and then a reporter over the last two, to which Display,
 * BeginTransfer, Progress and CloseLog pass straight on. Show and move events drive geometry_,
 * which fits the window to its outer size; each resize places the three edge controls again.
 */
#include "common/ui/program_window.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QToolBar>

#include "common/ui/activity_log.h"
#include "common/ui/control_names.h"
#include "common/ui/gauge_widget.h"
#include "common/ui/toolbar_button_accessible.h"
#include "common/ui/window_font.h"
#include "common/ui/window_reporter.h"

namespace {

constexpr QSize EditSize(121, 21);

// Reads the bytes as Latin-1, captions and edit texts included, so UTF-8 beyond ASCII would show
// as wrong characters.
QString Name(const char* name) { return QString::fromLatin1(name); }

}  // namespace

ProgramWindow::ProgramWindow(const WindowLayout& layout, QWidget* parent)
    : QWidget(parent), heights_(layout.heights), geometry_(*this, layout.outer) {
  setObjectName(Name(control_name::Form));
  setWindowTitle(Name(layout.caption));
  setFont(WindowFont());

  // Installed before any button exists, because Qt keeps the accessible interface it first makes
  // for an object.
  ToolbarButtonAccessible::Install();
  toolBar_ = MakeFormToolBar(this);
  toolBar_->setFocusPolicy(Qt::NoFocus);
  gauge_ = new GaugeWidget(this);
  gauge_->setObjectName(Name(control_name::Gauge));
  log_ = new ActivityLog(this);
  log_->setObjectName(Name(control_name::Log));
  log_->setAccessibleName(QStringLiteral("Activity log"));
  // Tab leaves the log for the next control instead of typing a tab into it.
  log_->setTabChangesFocus(true);
  // Needs both widgets, so it is made after them. As their sibling it may briefly outlive them
  // while the window is destroyed, which its QPointers allow for.
  reporter_ = new WindowReporter(log_, gauge_, this);
}

void ProgramWindow::Display(std::string_view text) { reporter_->Display(text); }

void ProgramWindow::CloseLog() { reporter_->Close(); }

void ProgramWindow::Progress(std::int64_t position, std::int64_t size) {
  reporter_->Progress(position, size);
}

void ProgramWindow::BeginTransfer(std::string_view name, std::int64_t size) {
  reporter_->BeginTransfer(name, size);
}

QAction* ProgramWindow::AddButton(const char* name, const char* picture, const char* caption,
                                  const QString& hint, const QKeySequence& shortcut) {
  QAction* action = toolBar_->addAction(QIcon(Name(picture)), Name(caption));
  action->setObjectName(Name(name));
  action->setShortcut(shortcut);
  // A hint "Connect" with Ctrl+K reads "Connect (Ctrl+K)"; the accessible name below stays the
  // bare hint.
  action->setToolTip(hint + QStringLiteral(" (") + shortcut.toString(QKeySequence::NativeText) +
                     QStringLiteral(")"));
  // The toolbar made this button when the action was added. It shares the action's object name, so
  // a search by name must also give the type.
  QWidget* button = toolBar_->widgetForAction(action);
  button->setObjectName(Name(name));
  button->setFocusPolicy(Qt::NoFocus);
  button->setAccessibleName(hint);
  return action;
}

void ProgramWindow::AddSeparator(const char* name) {
  toolBar_->addSeparator()->setObjectName(Name(name));
}

QLabel* ProgramWindow::AddLabel(const char* name, const char* caption, QPoint at) {
  auto* label = new QLabel(Name(caption), this);
  label->setObjectName(Name(name));
  label->move(at);
  // No layout sizes the label, so it is fitted to its text here, once.
  label->adjustSize();
  return label;
}

QLineEdit* ProgramWindow::AddEdit(const char* name, const char* text, QPoint at, QLabel* label) {
  auto* edit = new QLineEdit(Name(text), this);
  edit->setObjectName(Name(name));
  edit->setGeometry(QRect(at, EditSize));
  edit->setAccessibleName(label->text());
  label->setBuddy(edit);
  return edit;
}

// Links neighbours in pairs: {a, b} gives log to a, then a to b.
void ProgramWindow::SetTabOrder(std::initializer_list<QWidget*> after) {
  QWidget* previous = log_;
  for (QWidget* next : after) {
    setTabOrder(previous, next);
    previous = next;
  }
}

void ProgramWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // IsFirstShow has already fitted the window when it returns true, so OnFirstShow runs at the
  // final size known so far.
  if (geometry_.IsFirstShow()) OnFirstShow();
}

void ProgramWindow::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  // Does nothing before the first show, or once a fit has taken a frame into account.
  geometry_.Moved();
}

// geometry_ resizes the window before the constructor has made the controls. Qt holds back a
// hidden window's resize event until it is shown, so the pointers are set by then.
void ProgramWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  PlaceEdgeControls(*this, heights_, *toolBar_, *gauge_, *log_);
}
