#include "error_box.h"

#include <QMessageBox>
#include <QWidget>

namespace ErrorBox {
namespace {

Presenter& CurrentPresenter() {
  static Presenter presenter = [](QWidget* parent, const QString& text) {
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
