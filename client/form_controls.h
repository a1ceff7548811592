#pragma once
// The Client window's controls, each made with its member's name as its object name, so
// that tests and the benchmark find it. Window thread only.
#include <QString>

class QAction;
class QLabel;
class QLineEdit;
class QToolBar;
class QWidget;

// A toolbar button showing a picture only, with a hint; it takes no keyboard focus.
QAction* AddButton(QToolBar* toolBar, const char* name, const char* picture, const char* caption,
                   const QString& hint);
QAction* AddSeparator(QToolBar* toolBar, const char* name);
QLabel* AddLabel(QWidget* parent, const char* name, const char* caption, int x, int y);
// An edit box of the window's one size.
QLineEdit* AddEdit(QWidget* parent, const char* name, const char* text, int x, int y);
