#pragma once
// The error box that shows an error a window handler let out. Tests replace the
// presenter so that they read the text without a modal dialog.
#include <QString>

#include <exception>
#include <functional>
#include <string>

class QWidget;

namespace ErrorBox {

using Presenter = std::function<void(QWidget* parent, const QString& text)>;

// Installs a presenter (the default shows QMessageBox::critical, and nothing on the offscreen
// and minimal platforms, where nobody could close it); returns the previous one.
Presenter SetPresenter(Presenter presenter);

// Shows the message with a full stop at its end (none added when it has one).
void Show(QWidget* parent, const std::string& message);

// Runs body, then finally whatever happens, then shows an error body raised.
template <class Body, class Finally>
void RunHandler(QWidget* parent, Body&& body, Finally&& finally) {
  std::string error;
  bool failed = false;
  try {
    body();
  } catch (const std::exception& e) {
    failed = true;
    error = e.what();
  } finally();
  if (failed) Show(parent, error);
}

}  // namespace ErrorBox
