/*
 * Builds named controls at fixed places; the toolbar or parent passed in owns each one, so callers
 * keep plain pointers and delete nothing.
 */
#include "form_controls.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QToolBar>

namespace {

constexpr QSize EditSize(121, 21);

}  // namespace

// Name, picture and caption are read as Latin-1; only hint can hold other letters, such as
// Cyrillic.
QAction* AddButton(QToolBar* toolBar, const char* name, const char* picture, const char* caption,
                   const QString& hint) {
  auto* action =
      toolBar->addAction(QIcon(QString::fromLatin1(picture)), QString::fromLatin1(caption));
  action->setObjectName(QString::fromLatin1(name));
  action->setToolTip(hint);
  QWidget* button = toolBar->widgetForAction(action);
  // The action and its widget are separate objects, so both carry the name and a search for either
  // type finds it.
  button->setObjectName(QString::fromLatin1(name));
  button->setFocusPolicy(Qt::NoFocus);
  return action;
}

QAction* AddSeparator(QToolBar* toolBar, const char* name) {
  QAction* separator = toolBar->addSeparator();
  separator->setObjectName(QString::fromLatin1(name));
  return separator;
}

QLabel* AddLabel(QWidget* parent, const char* name, const char* caption, int x, int y) {
  auto* label = new QLabel(QString::fromLatin1(caption), parent);
  label->setObjectName(QString::fromLatin1(name));
  label->move(x, y);
  // Fits the caption as it is now; a later text needs another adjustSize.
  label->adjustSize();
  return label;
}

QLineEdit* AddEdit(QWidget* parent, const char* name, const char* text, int x, int y) {
  auto* edit = new QLineEdit(QString::fromLatin1(text), parent);
  edit->setObjectName(QString::fromLatin1(name));
  edit->setGeometry(QRect(QPoint(x, y), EditSize));
  return edit;
}
