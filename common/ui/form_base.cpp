/*
 * Builds the frame shared by windows: a toolbar, a gauge and a log, plus helpers that add named
 * buttons, labels and edits. Text and progress calls pass straight through to the reporter, which
 * is handed the log and the gauge and so is created after both. Show and move events are passed on
 * to geometry_, while each resize places the three shared controls again using heights_.
 */
#include "form_base.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QToolBar>

#include "activity_log.h"
#include "form_font.h"
#include "gauge_widget.h"
#include "window_reporter.h"

namespace {

constexpr QSize EditSize(121, 21);

QString Name(const char* name) { return QString::fromLatin1(name); }

}  // namespace

FormBase::FormBase(const FormLayout& layout, QWidget* parent)
    : QWidget(parent), heights_(layout.heights), geometry_(*this, layout.outer) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(Name(layout.caption));
  setFont(FormFont());

  ToolBar1 = MakeFormToolBar(this);
  ToolBar1->setFocusPolicy(Qt::NoFocus);
  Gauge1 = new GaugeWidget(this);
  Gauge1->setObjectName(QStringLiteral("Gauge1"));
  Memo1 = new ActivityLog(this);
  Memo1->setObjectName(QStringLiteral("Memo1"));
  Memo1->setAccessibleName(QStringLiteral("Activity log"));
  // Tab leaves the log for the next control instead of typing a tab into it.
  Memo1->setTabChangesFocus(true);
  reporter_ = new WindowReporter(Memo1, Gauge1, this);
}

void FormBase::Display(std::string_view text) { reporter_->Display(text); }

void FormBase::CloseLog() { reporter_->Close(); }

void FormBase::Progress(std::int64_t position, std::int64_t size) {
  reporter_->Progress(position, size);
}

void FormBase::NameNextTransfer(std::string_view fileName) {
  reporter_->NameNextTransfer(fileName);
}

QAction* FormBase::AddButton(const char* name, const char* picture, const char* caption,
                             const QString& hint, const QKeySequence& shortcut) {
  QAction* action = ToolBar1->addAction(QIcon(Name(picture)), Name(caption));
  action->setObjectName(Name(name));
  action->setShortcut(shortcut);
  action->setToolTip(hint + QStringLiteral(" (") + shortcut.toString(QKeySequence::NativeText) +
                     QStringLiteral(")"));
  // The toolbar makes the button while adding the action, so it can be looked up only from here
  // on. Action and button bear the same object name, so a search by name must also give the type.
  QWidget* button = ToolBar1->widgetForAction(action);
  button->setObjectName(Name(name));
  button->setFocusPolicy(Qt::NoFocus);
  button->setAccessibleName(hint);
  return action;
}

QAction* FormBase::AddSeparator(const char* name) {
  QAction* separator = ToolBar1->addSeparator();
  separator->setObjectName(Name(name));
  return separator;
}

QLabel* FormBase::AddLabel(const char* name, const char* caption, QPoint at) {
  auto* label = new QLabel(Name(caption), this);
  label->setObjectName(Name(name));
  label->move(at);
  label->adjustSize();
  return label;
}

// The label must be made first: its text becomes the box's accessible name, and the box becomes
// its buddy.
QLineEdit* FormBase::AddEdit(const char* name, const char* text, QPoint at, QLabel* label) {
  auto* edit = new QLineEdit(Name(text), this);
  edit->setObjectName(Name(name));
  edit->setGeometry(QRect(at, EditSize));
  edit->setAccessibleName(label->text());
  label->setBuddy(edit);
  return edit;
}

// Links neighbours pair by pair, starting at the log: for {a, b} it sets log to a, then a to b. An
// empty list changes nothing.
void FormBase::SetTabOrder(std::initializer_list<QWidget*> after) {
  QWidget* previous = Memo1;
  for (QWidget* next : after) {
    setTabOrder(previous, next);
    previous = next;
  }
}

void FormBase::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // FormShow runs only for a show on which geometry_.Shown() returns true.
  if (geometry_.Shown()) FormShow();
}

void FormBase::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  geometry_.Moved();
}

void FormBase::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  PlaceEdgeControls(*this, heights_, *ToolBar1, *Gauge1, *Memo1);
}
