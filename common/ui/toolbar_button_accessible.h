#pragma once
// What assistive tools see of a toolbar button of the windows: Qt's own view of it, except
// that its one action clicks it, as the mouse does. Qt's toggle action of a checkable tool
// button only flips the button's check, so that through a screen reader the connect and
// start buttons looked pressed and did nothing. Window thread only.
#include <QAccessibleWidget>

class QToolButton;

class ToolbarButtonAccessible : public QAccessibleWidget {
public:
  explicit ToolbarButtonAccessible(QToolButton* button);

  // Once per program: the windows' toolbar buttons get this interface from then on.
  static void Install();

  [[nodiscard]] QAccessible::Role role() const override;
  [[nodiscard]] QAccessible::State state() const override;
  [[nodiscard]] QStringList actionNames() const override;
  void doAction(const QString& actionName) override;

private:
  [[nodiscard]] QToolButton* Button() const;
};
