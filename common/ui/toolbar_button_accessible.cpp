/*
 * Gives assistive tools a view of the toolbar buttons whose action is a real click. Install
 * registers Factory with Qt, which then offers it objects that need an interface; role, state and
 * action name are read from the live button at each call.
 */
#include "common/ui/toolbar_button_accessible.h"

#include <QToolBar>
#include <QToolButton>

#include "common/ui/control_names.h"

namespace {

// Null leaves the object to Qt's other factories. Only a direct child of a toolbar with the name
// MakeFormToolBar sets is taken.
QAccessibleInterface* Factory(const QString&, QObject* object) {
  auto* button = qobject_cast<QToolButton*>(object);
  if (button == nullptr || button->parentWidget() == nullptr ||
      button->parentWidget()->objectName() != QLatin1String(control_name::ToolBar))
    return nullptr;
  return new ToolbarButtonAccessible(button);
}

}  // namespace

ToolbarButtonAccessible::ToolbarButtonAccessible(QToolButton* button)
    : QAccessibleWidget(button, QAccessible::Button) {}

void ToolbarButtonAccessible::Install() {
  // The static's initializer runs once, however many windows call this.
  static const bool installed = (QAccessible::installFactory(Factory), true);
  (void)installed;
}

QToolButton* ToolbarButtonAccessible::Button() const { return static_cast<QToolButton*>(widget()); }

// Checkable is set on the action after the button is made, so it is asked each time; a
// checkable button is a check box, as Qt has it.
QAccessible::Role ToolbarButtonAccessible::role() const {
  return Button()->isCheckable() ? QAccessible::CheckBox : QAccessible::Button;
}

QAccessible::State ToolbarButtonAccessible::state() const {
  QAccessible::State state = QAccessibleWidget::state();
  state.checkable = Button()->isCheckable();
  state.checked = Button()->isChecked();
  state.pressed = Button()->isDown();
  return state;
}

QStringList ToolbarButtonAccessible::actionNames() const {
  return {Button()->isCheckable() ? toggleAction() : pressAction()};
}

void ToolbarButtonAccessible::doAction(const QString& actionName) {
  // An action name that does not fit the button now, such as press on a checkable one, is ignored.
  if (Button()->isEnabled() && actionNames().contains(actionName)) Button()->click();
}
