#include "common/ui/error_box.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QWidget>

namespace ErrorBox {
namespace {

bool Headless() {
  const QString platform = QGuiApplication::platformName();
  return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
}

Presenter& CurrentPresenter() {
  static Presenter presenter = [](QWidget* parent, const QString& text) {
    // On a platform that draws nothing, nobody could close the box, and it would hold the
    // program for ever.
    if (Headless()) return;
    QMessageBox::critical(parent, parent ? parent->windowTitle() : QString(), text);
  };
  return presenter;
}

}  // namespace

Presenter SetPresenter(Presenter presenter) {
  return std::exchange(CurrentPresenter(), std::move(presenter));
}

void Show(QWidget* parent, const std::string& message) {
  QString text = QString::fromStdString(message);
  if (!text.endsWith(QLatin1Char('.'))) text += QLatin1Char('.');
  CurrentPresenter()(parent, text);
}

}  // namespace ErrorBox
